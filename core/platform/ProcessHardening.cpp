#include "core/platform/ProcessHardening.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string_view>

namespace tallimo {

bool hardenProcess() {
    const char* allow = std::getenv(kAllowCoreDumpsVariable);
    if (allow && std::string_view(allow) == "1") return false;
    // Both: to a core handler behind a pipe (systemd-coredump) the limit is only advice, while a
    // process that is not dumpable is not dumped at all; the flag, though, does not survive an
    // exec, and the limit passes on to the programs this one starts.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    return true;
}

}  // namespace tallimo
