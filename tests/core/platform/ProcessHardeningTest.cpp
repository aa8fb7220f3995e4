#include "core/platform/ProcessHardening.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tallimo {
namespace {

// A child that hardens itself when told to; everything is checked from outside, through /proc.
class HardenedChild {
public:
    HardenedChild() {
        if (::pipe(toChild_) != 0 || ::pipe(fromChild_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) runChild();
        ::close(toChild_[0]);
        ::close(fromChild_[1]);
        char byte = 0;
        ready_ = ::read(fromChild_[0], &byte, 1) == 1;
    }
    ~HardenedChild() {
        ::close(toChild_[1]);
        ::close(fromChild_[0]);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool ready() const { return pid_ > 0 && ready_; }
    /// Lets the child call hardenProcess() and waits until it has.
    bool harden() {
        char byte = 'h';
        return ::write(toChild_[1], &byte, 1) == 1 && ::read(fromChild_[0], &byte, 1) == 1;
    }
    std::string coreLimit() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/limits");
        for (std::string line; std::getline(in, line);) {
            if (!line.starts_with("Max core file size")) continue;
            std::istringstream fields(line.substr(std::string("Max core file size").size()));
            std::string soft, hard;
            fields >> soft >> hard;
            return soft + " " + hard;
        }
        return {};
    }
    /// /proc/<pid> belongs to root while a process is not dumpable, to its user otherwise.
    uid_t procOwner() const {
        struct stat info {};
        if (::stat(("/proc/" + std::to_string(pid_) + "/status").c_str(), &info) != 0) return static_cast<uid_t>(-1);
        return info.st_uid;
    }
    uid_t childUser() const { return ::geteuid() == 0 ? kNobody : ::geteuid(); }

private:
    static constexpr uid_t kNobody = 65534;

    [[noreturn]] void runChild() {
        ::close(toChild_[1]);
        ::close(fromChild_[0]);
        // As root the owner of /proc/<pid> says nothing: run as another user, dumpable again after
        // the switch, with core dumps allowed as far as the limit lets.
        if (::geteuid() == 0 &&
            (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0))
            ::_exit(2);
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        rlimit limit{};
        ::getrlimit(RLIMIT_CORE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_CORE, &limit);
        char byte = 'r';
        if (::write(fromChild_[1], &byte, 1) != 1) ::_exit(3);
        if (::read(toChild_[0], &byte, 1) != 1) ::_exit(0);
        hardenProcess();
        if (::write(fromChild_[1], &byte, 1) != 1) ::_exit(3);
        // Until the parent has looked and lets go.
        (void)!::read(toChild_[0], &byte, 1);
        ::_exit(0);
    }

    int toChild_[2] = {-1, -1};
    int fromChild_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool ready_ = false;
};

TEST(ProcessHardening, AHardenedProcessHasNoCoreLimitAndIsNotDumpableUnlessTheSwitchIsOn) {
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "switch on" : "switch off");
        if (allowed) ::setenv(kAllowCoreDumpsVariable, "1", 1);
        HardenedChild child;
        if (allowed) ::unsetenv(kAllowCoreDumpsVariable);
        ASSERT_TRUE(child.ready());
        const auto before = child.coreLimit();
        ASSERT_FALSE(before.empty());
        EXPECT_EQ(child.procOwner(), child.childUser());

        ASSERT_TRUE(child.harden());
        if (allowed) {
            EXPECT_EQ(child.coreLimit(), before);
            EXPECT_EQ(child.procOwner(), child.childUser());
        } else {
            EXPECT_EQ(child.coreLimit(), "0 0");
            EXPECT_EQ(child.procOwner(), 0u);
        }
    }
}

}  // namespace
}  // namespace tallimo
