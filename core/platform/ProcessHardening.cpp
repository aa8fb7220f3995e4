#include "core/platform/ProcessHardening.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace tallimo {

bool hardenProcess() {
    const char* allow = std::getenv(kAllowCoreDumpsVariable);
    if (allow && std::string_view(allow) == "1") return false;
    // A limit of 0, soft and hard, so nothing this process starts can raise it: the kernel writes no
    // core file. A core handler behind a pipe (systemd-coredump, apport) is started all the same, as
    // the kernel does not apply the limit to pipes; it is handed the limit and stores nothing at 0.
    // For a handler that ignores it, the dump filter leaves every mapping of memory out, so what it
    // is handed holds no key or token. Both pass on to the programs this one starts. Marking the
    // process not dumpable would keep it from the handler too, but also hide /proc/<pid>/root from
    // the desktop's services of the same user: the settings portal then refuses to answer.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    const int filter = ::open("/proc/self/coredump_filter", O_WRONLY | O_CLOEXEC);
    if (filter >= 0) {
        (void)!::write(filter, "0", 1);
        ::close(filter);
    }
    return true;
}

}  // namespace tallimo
