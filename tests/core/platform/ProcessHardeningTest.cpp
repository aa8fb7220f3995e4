// A hardened process writes no core dump, and hands none to a core handler behind a pipe, yet stays
// open to the desktop's services of the same user: the settings portal opens /proc/<pid>/root of
// whoever asks it, and refuses to answer when that fails.
#include "core/platform/ProcessHardening.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/ChildProcesses.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOrdinaryUser = 65534;  // nobody

// Runs as an ordinary user from here on: nobody when the test runs as root, whose capabilities
// would open any process's /proc entries.
bool becomeOrdinaryUser() {
    if (::geteuid() != 0) return true;
    return ::setresgid(kOrdinaryUser, kOrdinaryUser, kOrdinaryUser) == 0 &&
           ::setresuid(kOrdinaryUser, kOrdinaryUser, kOrdinaryUser) == 0;
}

// A child that hardens itself when told to, then waits to be let go or killed; everything is
// checked from outside, through /proc.
class Child {
public:
    /// Starts the child in `folder` (where a core file of it would be written).
    explicit Child(const fs::path& folder) {
        if (::pipe(toChild_) != 0 || ::pipe(fromChild_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) run(folder);
        ::close(toChild_[0]);
        ::close(fromChild_[1]);
        char byte = 0;
        ready_ = pid_ > 0 && ::read(fromChild_[0], &byte, 1) == 1;
    }
    ~Child() {
        ::close(toChild_[1]);
        ::close(fromChild_[0]);
        wait();
    }
    bool ready() const { return ready_; }
    /// Lets the child call hardenProcess() and waits until it has.
    bool harden() {
        char byte = 'h';
        return ::write(toChild_[1], &byte, 1) == 1 && ::read(fromChild_[0], &byte, 1) == 1;
    }
    /// Kills the child with a signal whose default action dumps core; its wait status.
    int crash() {
        ::kill(pid_, SIGQUIT);
        return wait();
    }
    std::string coreLimit() const {
        std::ifstream in(proc("limits"));
        for (std::string line; std::getline(in, line);) {
            if (!line.starts_with("Max core file size")) continue;
            std::istringstream fields(line.substr(std::string("Max core file size").size()));
            std::string soft, hard;
            fields >> soft >> hard;
            return soft + " " + hard;
        }
        return {};
    }
    /// Which kinds of memory a core dump would hold (hexadecimal flags; 0 for none).
    unsigned long dumpFilter() const {
        std::ifstream in(proc("coredump_filter"));
        std::string text;
        in >> text;
        return text.empty() ? ~0ul : std::stoul(text, nullptr, 16);
    }
    /// Opens /proc/<pid>/root from another process of the same user, as the settings portal does:
    /// 0 when it opened, the error number otherwise.
    int openRootAsSameUser() const {
        const std::string root = proc("root");
        const pid_t reader = ::fork();
        if (reader == 0) {
            if (!becomeOrdinaryUser()) ::_exit(255);
            const int fd = ::open(root.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
            ::_exit(fd >= 0 ? 0 : errno);
        }
        const auto status = testing::waitForProcess(reader);
        if (!status || !WIFEXITED(*status)) return -1;
        return WEXITSTATUS(*status);
    }

private:
    std::string proc(const char* entry) const { return "/proc/" + std::to_string(pid_) + "/" + entry; }

    int wait() {
        if (const auto status = testing::waitForProcess(pid_)) {
            status_ = *status;
            pid_ = -1;
        }
        return status_;
    }

    [[noreturn]] void run(const fs::path& folder) {
        ::close(toChild_[1]);
        ::close(fromChild_[0]);
        // As a program just started: dumpable (a switch of user clears it), with the default action
        // for the signal that kills it and core dumps allowed as far as the hard limit lets.
        if (!becomeOrdinaryUser() || ::chdir(folder.c_str()) != 0) ::_exit(2);
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        ::signal(SIGQUIT, SIG_DFL);
        sigset_t quit;
        sigemptyset(&quit);
        sigaddset(&quit, SIGQUIT);
        ::sigprocmask(SIG_UNBLOCK, &quit, nullptr);
        rlimit limit{};
        ::getrlimit(RLIMIT_CORE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_CORE, &limit);
        // A core of headers alone: the check needs to see one written, not the test's memory in it.
        const int filter = ::open("/proc/self/coredump_filter", O_WRONLY | O_CLOEXEC);
        if (filter < 0 || ::write(filter, "0x10", 4) != 4) ::_exit(4);
        ::close(filter);
        char byte = 'r';
        if (::write(fromChild_[1], &byte, 1) != 1) ::_exit(3);
        if (::read(toChild_[0], &byte, 1) != 1) ::_exit(0);
        hardenProcess();
        if (::write(fromChild_[1], &byte, 1) != 1) ::_exit(3);
        // Until the parent lets go or kills it.
        (void)!::read(toChild_[0], &byte, 1);
        ::_exit(0);
    }

    int toChild_[2] = {-1, -1};
    int fromChild_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool ready_ = false;
    int status_ = 0;
};

// A folder any user may write to (the child may be nobody), removed with everything in it.
class CrashFolder {
public:
    CrashFolder() {
        char pattern[] = "/tmp/tallimo-hardening-XXXXXX";
        if (::mkdtemp(pattern)) path_ = pattern;
        if (!path_.empty()) ::chmod(path_.c_str(), 0777);
    }
    ~CrashFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    bool empty() const { return fs::is_empty(path_); }

private:
    fs::path path_;
};

std::string corePattern() {
    std::ifstream in("/proc/sys/kernel/core_pattern");
    std::string pattern;
    std::getline(in, pattern);
    return pattern;
}

TEST(ProcessHardening, NoCoreDumpYetTheDesktopsServicesOfTheSameUserStillSeeTheProcess) {
    // Where a handler behind a pipe takes the dumps, only what it is handed can be checked here; a
    // pattern without a folder writes the core where the process runs.
    const std::string pattern = corePattern();
    const bool piped = pattern.starts_with("|");
    const bool besideProcess = !piped && pattern.find('/') == std::string::npos;
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "switch on" : "switch off");
        CrashFolder folder;
        ASSERT_FALSE(folder.path().empty());
        if (allowed) ::setenv(kAllowCoreDumpsVariable, "1", 1);
        Child child(folder.path());
        if (allowed) ::unsetenv(kAllowCoreDumpsVariable);
        ASSERT_TRUE(child.ready());
        const auto limitBefore = child.coreLimit();
        const auto filterBefore = child.dumpFilter();
        ASSERT_FALSE(limitBefore.empty());
        ASSERT_NE(limitBefore.substr(0, 2), "0 ") << "the child could not allow core dumps, so nothing is shown";
        ASSERT_NE(filterBefore, 0u);

        ASSERT_TRUE(child.harden());
        EXPECT_EQ(child.openRootAsSameUser(), 0) << "the settings portal could not tell who is asking";
        if (allowed) {
            EXPECT_EQ(child.coreLimit(), limitBefore);
            EXPECT_EQ(child.dumpFilter(), filterBefore);
        } else {
            EXPECT_EQ(child.coreLimit(), "0 0");
            EXPECT_EQ(child.dumpFilter(), 0u) << "a handler behind a pipe would be handed the process's memory";
        }

        const int status = child.crash();
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGQUIT);
        if (piped) continue;
        // The switch on, the same crash leaves a core: this check would see one.
        EXPECT_EQ(WCOREDUMP(status) != 0, allowed);
        if (besideProcess) {
            EXPECT_EQ(folder.empty(), !allowed);
        }
    }
}

}  // namespace
}  // namespace tallimo
