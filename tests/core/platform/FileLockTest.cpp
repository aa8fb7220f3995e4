#include "core/platform/FileLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/platform/Error.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/HangGuard.h"
#include "tests/support/LockWaiters.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Names the lock file to a copy of this program that a LockingChild started: there the test that
// started it holds the lock for its parent instead (holdLockForParent). A plain fork would copy the
// locks of this program's threads (the allocator's among them) as they were, and could wait on one
// for ever.
constexpr const char* kHolderVariable = "TALLIMO_LOCK_HOLDER";

// In such a copy: takes the lock, reports it on descriptor 4 ('L' held, 'F' not), and holds it until
// the parent's word on descriptor 3 (or its end). True when this process is such a copy.
bool holdLockForParent() {
    const char* path = std::getenv(kHolderVariable);
    if (path == nullptr) return false;
    FileLock lock(path);
    const char byte = lock.held() ? 'L' : 'F';
    EXPECT_EQ(write(4, &byte, 1), 1);
    EXPECT_TRUE(testing::readByte(3)) << "the parent never let go";
    return true;
}

// A fresh copy of this program that takes the lock on `path`, reports it, and holds it until told
// to let go.
class LockingChild {
public:
    explicit LockingChild(const fs::path& path) {
        // A child that died early must fail the test, not kill it when we write to its pipe.
        signal(SIGPIPE, SIG_IGN);
        int toParent[2];
        int toChild[2];
        if (pipe2(toParent, O_CLOEXEC) != 0 || pipe2(toChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        pid_ =
            testing::startThisProgram(std::string(test->test_suite_name()) + "." + test->name(), {},
                                      {std::string(kHolderVariable) + "=" + path.string()}, {toChild[0], toParent[1]});
        close(toParent[1]);
        close(toChild[0]);
        fromChild_ = toParent[0];
        toChild_ = toChild[1];
    }
    ~LockingChild() {
        release();
        close(fromChild_);
        if (toChild_ >= 0) close(toChild_);
    }
    // Waits until the child reports the lock; true when it holds it. A child that ended first
    // closed its end.
    bool waitUntilLocked() { return pid_ > 0 && testing::readByte(fromChild_) == 'L'; }
    // Tells the child to let go and waits for it to exit; true when it ended cleanly.
    bool release() {
        if (pid_ <= 0) return exitedCleanly_;
        const char byte = 'R';
        [[maybe_unused]] const auto written = write(toChild_, &byte, 1);
        close(std::exchange(toChild_, -1));
        exitedCleanly_ = testing::exitedCleanly(pid_, testing::kProgramHangGuard);
        pid_ = -1;
        return exitedCleanly_;
    }

private:
    pid_t pid_ = -1;
    int fromChild_ = -1;
    int toChild_ = -1;
    bool exitedCleanly_ = false;
};

class FileLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tallimo-lock-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        path_ = dir_ / "oauth-refresh-connection-1.lock";
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    fs::path path_;
};

TEST_F(FileLockTest, CreatesAPrivateFileThatStaysAfterRelease) {
    {
        FileLock lock(path_);
        EXPECT_TRUE(lock.held());
        EXPECT_EQ(lock.errorNumber(), 0);
    }
    struct stat info {};
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 0);
}

TEST_F(FileLockTest, ExcludesAnotherProcessUntilItReleases) {
    if (holdLockForParent()) return;
    LockingChild child(path_);
    ASSERT_TRUE(child.waitUntilLocked());

    // The child's hold is a real flock that any process sees.
    const int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    close(fd);

    std::atomic<bool> acquired{false};
    auto waiter = std::async(std::launch::async, [&] {
        FileLock lock(path_);
        acquired = true;
        return lock.held();
    });
    EXPECT_TRUE(testing::waitForLockWaiters(1));
    EXPECT_FALSE(acquired) << "the lock was taken while another process held it";

    EXPECT_TRUE(child.release());
    ASSERT_EQ(waiter.wait_for(testing::kHangGuard), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
}

TEST_F(FileLockTest, ThreadsOfOneProcessTakeTurnsOnOnePath) {
    // Different spellings of one path still meet on one lock.
    fs::create_directories(dir_ / "sub");
    const fs::path spellings[] = {path_, dir_ / "sub" / ".." / path_.filename(), dir_ / "." / path_.filename()};
    constexpr int kThreads = 6;
    constexpr int kRounds = 20;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> notHeld{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < kRounds; ++round) {
                    FileLock lock(spellings[(t + round) % 3]);
                    if (!lock.held()) ++notHeld;
                    if (++inside != 1) ++overlaps;
                    std::this_thread::sleep_for(200us);
                    --inside;
                }
            });
        }
    }
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(notHeld.load(), 0);
    // A path of its own is never held up by the others.
    FileLock other(dir_ / "other.lock");
    FileLock again(path_);
    EXPECT_TRUE(other.held() && again.held());
}

TEST_F(FileLockTest, StopEndsAWaitBehindAThreadOfThisProcess) {
    auto holder = std::make_unique<FileLock>(path_);
    std::stop_source stop;
    auto waiter = std::async(std::launch::async, [&] { FileLock lock(path_, stop.get_token()); });
    EXPECT_TRUE(testing::waitForLockWaiters(1));
    stop.request_stop();
    ASSERT_EQ(waiter.wait_for(testing::kHangGuard), std::future_status::ready);
    EXPECT_THROW(waiter.get(), CancelledError);

    // The cancelled waiter left nothing behind: the lock can be taken again once the holder lets go.
    holder.reset();
    auto next = std::async(std::launch::async, [&] { return FileLock(path_).held(); });
    ASSERT_EQ(next.wait_for(testing::kHangGuard), std::future_status::ready);
    EXPECT_TRUE(next.get());
}

TEST_F(FileLockTest, StopEndsAWaitBehindAnotherProcess) {
    if (holdLockForParent()) return;
    LockingChild child(path_);
    ASSERT_TRUE(child.waitUntilLocked());
    std::stop_source stop;
    auto waiter = std::async(std::launch::async, [&] { FileLock lock(path_, stop.get_token()); });
    EXPECT_TRUE(testing::waitForLockWaiters(1));
    stop.request_stop();
    ASSERT_EQ(waiter.wait_for(testing::kHangGuard), std::future_status::ready);
    EXPECT_THROW(waiter.get(), CancelledError);

    EXPECT_TRUE(child.release());
    FileLock lock(path_);
    EXPECT_TRUE(lock.held());
}

TEST_F(FileLockTest, AnAlreadyStoppedTokenThrowsBeforeTouchingTheFile) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(FileLock(path_, stop.get_token()), CancelledError);
    EXPECT_FALSE(fs::exists(path_));
}

TEST_F(FileLockTest, AFileThatCannotBeOpenedIsNotHeldAndReportsWhy) {
    const fs::path missingFolder = dir_ / "missing" / "x.lock";
    {
        FileLock lock(missingFolder);
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(lock.errorNumber(), ENOENT);
    }
    // The failed attempt released its in-process turn.
    auto again = std::async(std::launch::async, [&] { return FileLock(missingFolder).errorNumber(); });
    ASSERT_EQ(again.wait_for(testing::kHangGuard), std::future_status::ready);
    EXPECT_EQ(again.get(), ENOENT);
}

}  // namespace
}  // namespace tallimo
