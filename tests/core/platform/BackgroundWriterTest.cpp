#include "core/platform/BackgroundWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/Error.h"
#include "core/platform/FileLock.h"
#include "tests/support/HangGuard.h"
#include "tests/support/LockWaiters.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

TEST(BackgroundWriterTest, RunsJobsInPostedOrderOffTheCallingThreadAndSurvivesAFailingJob) {
    BackgroundWriter writer;
    std::vector<int> order;  // only touched by the writer until drain() returns
    std::thread::id ranOn;
    for (int i = 0; i < 50; ++i) {
        writer.post([&, i] {
            order.push_back(i);
            ranOn = std::this_thread::get_id();
        });
        if (i == 10) writer.post([] { throw std::runtime_error("disk full"); });
    }
    writer.drain();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST(BackgroundWriterTest, DrainWaitsForTheJobUnderWayAndDestructionRunsWhatIsQueued) {
    testing::Gate release;
    bool firstDone = false;
    int laterRuns = 0;
    {
        BackgroundWriter writer;
        const testing::ReleaseAtEnd released([&] { release.open(); });
        writer.post([&] { firstDone = release.wait(); });
        for (int i = 0; i < 3; ++i) writer.post([&] { ++laterRuns; });
        auto drained = std::async(std::launch::async, [&] { writer.drain(); });
        EXPECT_EQ(drained.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        release.open();
        drained.get();
        EXPECT_TRUE(firstDone);
        EXPECT_EQ(laterRuns, 3);
        writer.post([&] { ++laterRuns; });
    }  // the last job still runs
    EXPECT_EQ(laterRuns, 4);
}

TEST(BackgroundWriterTest, DrainFromAJobReturnsAtOnce) {
    BackgroundWriter writer;
    bool ran = false;
    writer.post([&] {
        writer.drain();
        ran = true;
    });
    writer.drain();
    EXPECT_TRUE(ran);
}

// Another process's lock on a file: a flock on a descriptor of its own, which FileLock's own
// descriptor contends with as another process's would.
class ForeignLock {
public:
    explicit ForeignLock(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path.string());
    }
    ~ForeignLock() { release(); }
    ForeignLock(const ForeignLock&) = delete;
    ForeignLock& operator=(const ForeignLock&) = delete;
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// A quit with the writer late, then a keyring job, then writes: what is queued behind a late
// writer and an answering keyring is stored; a wait that makes no progress for the patience (a
// keyring that never answers, a lock nobody lets go) is stopped, and the writes behind it are
// stored all the same: the quit gives up on a wait, never on the queue. Whatever a row finds, it
// lets its jobs go and drains its writer under the hang guard before the writer goes, so a broken
// quit fails the rows instead of holding the program in the writer's destructor.
TEST(BackgroundWriterQuitTest, EveryWriteBehindALateWriterLandsAndAStoppedWaitLetsTheQueueGoOn) {
    enum class Late { free, behindALock, behindASlowStore, behindALockNeverLetGo };
    enum class Keyring { none, answers, neverAnswers };
    struct Case {
        const char* name;
        Late late;
        Keyring keyring;
    };
    const Case cases[] = {
        {"free writer, no keyring job", Late::free, Keyring::none},
        {"free writer, a keyring that answers", Late::free, Keyring::answers},
        {"free writer, a keyring that never answers", Late::free, Keyring::neverAnswers},
        {"late behind a lock, no keyring job", Late::behindALock, Keyring::none},
        {"late behind a lock, a keyring that answers", Late::behindALock, Keyring::answers},
        {"late behind a lock, a keyring that never answers", Late::behindALock, Keyring::neverAnswers},
        {"late behind a slow store, no keyring job", Late::behindASlowStore, Keyring::none},
        {"late behind a slow store, a keyring that answers", Late::behindASlowStore, Keyring::answers},
        {"late behind a slow store, a keyring that never answers", Late::behindASlowStore, Keyring::neverAnswers},
        {"a lock that is never let go", Late::behindALockNeverLetGo, Keyring::none},
        {"a lock that is never let go, a keyring that never answers", Late::behindALockNeverLetGo,
         Keyring::neverAnswers},
    };
    testing::TestEnvironment env;
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lockFile = env.root() / ("migration-" + std::to_string(++round) + ".lock");
        const int stoppedWaits =
            (c.keyring == Keyring::neverAnswers ? 1 : 0) + (c.late == Late::behindALockNeverLetGo ? 1 : 0);
        std::mutex storedMutex;
        std::vector<std::string> stored;
        const auto storedNow = [&] {
            std::lock_guard lock(storedMutex);
            return stored;
        };
        std::promise<void> slowStarted, keyringAsked;
        testing::Gate slowEnds, keyringAnswers;
        std::atomic<bool> lockTaken{false}, lockCancelled{false}, keyringStopped{false};
        std::optional<ForeignLock> foreign;
        if (c.late == Late::behindALock || c.late == Late::behindALockNeverLetGo) foreign.emplace(lockFile);

        BackgroundWriter writer;
        // Before the writer goes, whatever the row found: the keyring answers, the slow store ends,
        // the lock is let go, and what is left is drained, under the hang guard.
        const testing::ReleaseAtEnd letEverythingGo([&] {
            keyringAnswers.open();
            slowEnds.open();
            if (foreign) foreign->release();
            EXPECT_TRUE(writer.drainUntil(std::chrono::steady_clock::now() + testing::kHangGuard))
                << "hang guard: the writer still had jobs once the row let everything go";
        });
        const auto store = [&](std::string name) {
            writer.post([&, name] {
                std::lock_guard lock(storedMutex);
                stored.push_back(name);
            });
        };
        store("before");
        if (foreign) {
            writer.post([&] {
                try {
                    const FileLock lock(lockFile);
                    lockTaken = lock.held();
                } catch (const CancelledError&) {
                    lockCancelled = true;
                    throw;
                }
            });
        } else if (c.late == Late::behindASlowStore) {
            writer.post([&] {
                slowStarted.set_value();
                slowEnds.wait();
            });
        }
        store("between");
        if (c.keyring != Keyring::none) {
            // As the keyring layer's call: marked as a wait that may never end, and cancelled by the
            // quit's stop.
            writer.post([&] {
                const BackgroundWriter::KeyringWait wait;
                keyringAsked.set_value();
                if (!keyringAnswers.wait(BackgroundWriter::stopToken()))
                    keyringStopped = BackgroundWriter::stopToken().stop_requested();
            });
        }
        store("behind");

        if (foreign) {
            ASSERT_TRUE(testing::waitForLockWaiters(1));
        }
        if (c.late == Late::behindASlowStore)
            ASSERT_TRUE(testing::readyWithinHangGuard(slowStarted.get_future())) << "hang guard: no slow store";
        // A quit that is to stop a wait has little patience; one that is not has all it needs.
        const auto patience =
            stoppedWaits > 0 ? std::chrono::milliseconds(20) : std::chrono::milliseconds(std::chrono::hours(1));
        const auto begun = std::chrono::steady_clock::now();
        auto quit = std::async(std::launch::async,
                               [&] { return writer.drainAtQuit(begun, begun + testing::kHangGuard, patience); });
        if (c.late == Late::behindALock) foreign->release();
        if (c.late == Late::behindASlowStore) slowEnds.open();
        if (c.keyring == Keyring::answers) {
            EXPECT_TRUE(testing::readyWithinHangGuard(keyringAsked.get_future()))
                << "hang guard: the keyring was never asked";
            keyringAnswers.open();  // while the quit waits
        }

        const auto drained = quit.get();
        EXPECT_TRUE(drained.finished);
        EXPECT_EQ(drained.waitsStopped, stoppedWaits);
        // Everything behind the waits landed, in order, within the quit.
        EXPECT_EQ(storedNow(), (std::vector<std::string>{"before", "between", "behind"}));
        EXPECT_EQ(lockTaken.load(), c.late == Late::behindALock);
        EXPECT_EQ(lockCancelled.load(), c.late == Late::behindALockNeverLetGo);
        EXPECT_EQ(keyringStopped.load(), c.keyring == Keyring::neverAnswers);
        // A quit that ran into its deadline (the hang guard) would make every later row wait as long.
        if (!drained.finished) {
            ADD_FAILURE() << "the quit ran into its deadline: the rows after this one are not run";
            break;
        }
    }
}

// A job that goes on past the quit's deadline without waiting on anything the quit may stop: the
// quit ends at the deadline and says how many jobs it leaves.
TEST(BackgroundWriterQuitTest, AQuitEndsAtItsDeadlineAndCountsWhatItLeaves) {
    std::promise<void> started;
    testing::Gate letGo;
    BackgroundWriter writer;
    const testing::ReleaseAtEnd released([&] { letGo.open(); });
    writer.post([&] {
        started.set_value();
        letGo.wait();
    });
    std::atomic<bool> behind = false;
    writer.post([&] { behind = true; });
    ASSERT_TRUE(testing::readyWithinHangGuard(started.get_future())) << "hang guard: the job never started";
    const auto begun = std::chrono::steady_clock::now();
    const auto drained = writer.drainAtQuit(begun, begun + std::chrono::milliseconds(50), std::chrono::hours(1));
    EXPECT_FALSE(drained.finished);
    EXPECT_EQ(drained.reason, BackgroundWriter::QuitDrain::Reason::deadline);
    EXPECT_EQ(drained.left, 2u);
    EXPECT_FALSE(behind);
    letGo.open();
    EXPECT_TRUE(writer.drainUntil(std::chrono::steady_clock::now() + testing::kHangGuard));
    EXPECT_TRUE(behind);
}

// A write held by the kernel in one call on a file that does not answer (a FIFO nobody writes to
// stands in for a frozen disk): the watcher names the file, the quit gives up on it, as nothing
// behind it can run, and once the file answers the report is taken back and the rest is written.
// A file that answers slowly (a byte now and then) is no stall: the quit waits for it.
TEST(BackgroundWriterStallTest, AJobHeldInOneFileCallIsReportedAndGivenUpOnAtQuitButASlowOneIsWaitedFor) {
    testing::TestEnvironment env;
    const auto fifo = std::filesystem::canonical(env.root()) / "not-answering";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    BackgroundWriter writer;
    std::mutex mutex;
    std::condition_variable reported;
    std::vector<std::optional<BackgroundWriter::Stall>> reports;
    const auto connection = writer.stallChanged.connectScoped([&](const std::optional<BackgroundWriter::Stall>& stall) {
        std::lock_guard lock(mutex);
        reports.push_back(stall);
        reported.notify_all();
    });
    const auto reportsReach = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        // The limit only keeps a broken build from hanging the run.
        return reported.wait_for(lock, testing::kHangGuard, [&] { return reports.size() >= count; });
    };
    writer.watchForStalls(std::chrono::milliseconds(1));
    // The file answers before the writer goes, however the test ends: the writer's destructor runs
    // what is queued, and the job below reads until a byte comes.
    bool answered = false;
    const auto answer = [&] {
        if (std::exchange(answered, true)) return true;
        const int end = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const bool written = end >= 0 && ::write(end, "x", 1) == 1;
        if (end >= 0) ::close(end);
        return written;
    };
    const testing::ReleaseAtEnd answerAtEnd([&] { answer(); });
    std::atomic<bool> behindWritten = false;
    writer.post([&] {
        const int fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        char byte = 0;
        [[maybe_unused]] auto got = ::read(fd, &byte, 1);
        ::close(fd);
    });
    writer.post([&] { behindWritten = true; });

    ASSERT_TRUE(reportsReach(1));
    {
        std::lock_guard lock(mutex);
        ASSERT_TRUE(reports[0].has_value());
        EXPECT_EQ(reports[0]->file, fifo.string());
    }
    const auto begun = std::chrono::steady_clock::now();
    const auto drained = writer.drainAtQuit(begun, begun + testing::kHangGuard, std::chrono::milliseconds(1));
    EXPECT_FALSE(drained.finished);
    EXPECT_EQ(drained.reason, BackgroundWriter::QuitDrain::Reason::diskNotAnswering);
    EXPECT_EQ(drained.file, fifo.string());
    EXPECT_EQ(drained.left, 2u);
    EXPECT_FALSE(behindWritten);

    ASSERT_TRUE(answer());
    EXPECT_TRUE(writer.drainUntil(std::chrono::steady_clock::now() + testing::kHangGuard));
    EXPECT_TRUE(behindWritten);
    ASSERT_TRUE(reportsReach(2));
    {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(reports[1].has_value());
        EXPECT_EQ(reports.size(), 2u);
    }

    // A slow file: the job reads byte after byte, each of which comes a while after the last. Its
    // end closes before the writer goes, however the test ends, and the job's read then ends.
    constexpr int kBytes = 6;
    const int slowEnd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(slowEnd, 0);
    const testing::ReleaseAtEnd closeAtEnd([&] { ::close(slowEnd); });
    std::atomic<int> read = 0;
    writer.post([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        char byte = 0;
        while (read < kBytes && ::read(fd, &byte, 1) == 1) ++read;
        ::close(fd);
    });
    std::atomic<bool> lastWritten = false;
    writer.post([&] { lastWritten = true; });
    std::jthread feeder([&](std::stop_token stop) {
        while (!stop.stop_requested() && read < kBytes) {
            [[maybe_unused]] auto wrote = ::write(slowEnd, "y", 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
    });
    const auto slowBegun = std::chrono::steady_clock::now();
    const auto slow = writer.drainAtQuit(slowBegun, slowBegun + testing::kHangGuard, std::chrono::milliseconds(300));
    EXPECT_TRUE(slow.finished);
    EXPECT_TRUE(lastWritten);
}

}  // namespace
}  // namespace tallimo
