#include "core/platform/BackgroundWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/Error.h"
#include "core/platform/FileLock.h"
#include "core/platform/UserChanges.h"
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

// Two waits that never end, one after the other, with writes between and behind them: the quit's
// patience is the quit's own, so the second wait is stopped as it begins (it gets no patience of its
// own), every write lands, and each stopped wait is named by what it waited for.
TEST(BackgroundWriterQuitTest, AWaitMetAfterTheQuitsPatienceRanOutIsStoppedAsItBegins) {
    using Kind = BackgroundWriter::Wait::Kind;
    struct Case {
        const char* name;
        Kind first;
        Kind second;
    };
    const Case cases[] = {
        {"keyring then keyring", Kind::keyring, Kind::keyring},
        {"lock then keyring", Kind::fileLock, Kind::keyring},
        {"database then database", Kind::database, Kind::database},
    };
    testing::TestEnvironment env;
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lockFile = env.root() / ("held-" + std::to_string(++round) + ".lock");
        std::optional<ForeignLock> foreign;
        if (c.first == Kind::fileLock || c.second == Kind::fileLock) foreign.emplace(lockFile);
        std::mutex storedMutex;
        std::vector<std::string> stored;
        std::atomic<bool> secondStoppedAsItBegan{false};
        BackgroundWriter writer;
        const auto store = [&](std::string name) {
            writer.post([&, name] {
                std::lock_guard lock(storedMutex);
                stored.push_back(name);
            });
        };
        // A wait as each layer makes it, ended only by the quit's stop.
        const auto neverAnswered = [&](Kind kind, std::atomic<bool>* stoppedAtOnce) {
            writer.post([&, kind, stoppedAtOnce] {
                if (kind == Kind::fileLock) {
                    EXPECT_THROW(FileLock{lockFile}, CancelledError);
                    return;
                }
                const BackgroundWriter::StoppableWait wait(BackgroundWriter::Wait{kind, {}});
                if (stoppedAtOnce) *stoppedAtOnce = BackgroundWriter::stopToken().stop_requested();
                std::mutex mutex;
                std::condition_variable_any never;
                std::unique_lock lock(mutex);
                never.wait(lock, BackgroundWriter::stopToken(), [] { return false; });
            });
        };
        store("before");
        neverAnswered(c.first, nullptr);
        store("between");
        neverAnswered(c.second, &secondStoppedAsItBegan);
        store("behind");
        const auto begun = std::chrono::steady_clock::now();
        const auto drained = writer.drainAtQuit(begun, begun + testing::kHangGuard, std::chrono::milliseconds(20));
        EXPECT_TRUE(drained.finished);
        EXPECT_TRUE(secondStoppedAsItBegan) << "the second wait was given a patience of its own";
        ASSERT_EQ(drained.stopped.size(), 2u);
        EXPECT_EQ(drained.waitsStopped, 2);
        EXPECT_EQ(drained.stopped[0].kind, c.first);
        EXPECT_EQ(drained.stopped[1].kind, c.second);
        if (c.first == Kind::fileLock) EXPECT_EQ(drained.stopped[0].file, lockFile.string());
        std::lock_guard lock(storedMutex);
        EXPECT_EQ(stored, (std::vector<std::string>{"before", "between", "behind"}));
    }
}

// What a job carries: the user's change current where it was posted, also in what that job posts
// in turn, until the last of them has run; a job posted outside any change carries none.
TEST(BackgroundWriterTest, AJobCarriesTheChangeItWasPostedInAndPassesItOnToWhatItPosts) {
    BackgroundWriter writer;
    const auto before = UserChanges::unsaved();
    std::promise<void> letGo;
    auto go = letGo.get_future().share();
    UserChanges::Carried seenInFirst, seenInSecond, seenOutside;
    {
        const UserChanges::Scope rename;
        writer.post([&] {
            seenInFirst = UserChanges::current();
            writer.post([&] {
                go.wait();
                seenInSecond = UserChanges::current();
            });
        });
    }
    writer.post([&] { seenOutside = UserChanges::current(); });
    EXPECT_EQ(UserChanges::unsaved(), before + 1);
    letGo.set_value();
    writer.drain();
    EXPECT_EQ(seenInFirst.size(), 1u);
    EXPECT_EQ(seenInFirst, seenInSecond);
    EXPECT_TRUE(seenOutside.empty());
    seenInFirst.clear();
    seenInSecond.clear();
    EXPECT_EQ(UserChanges::unsaved(), before);
}

// A wait that never ends while the application runs: a job of a Line waiting on another process's
// lock past the set-aside time is set aside; the writes behind it that are not of its Line land and
// the wait is reported with the file; a later job of its Line waits behind it; nothing is dropped:
// once the lock goes the held job and the one behind it run, in order, and the report is taken back.
// A job of no Line is waited for, as before.
TEST(BackgroundWriterAsideTest, AJobOfALineWaitingLongIsSetAsideAndTheWritesBehindItLand) {
    testing::TestEnvironment env;
    const auto lockFile = env.root() / "connection-migration.lock";
    std::optional<ForeignLock> foreign(std::in_place, lockFile);
    BackgroundWriter writer;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<BackgroundWriter::Wait>> reports;
    std::vector<std::string> ran;
    const auto note = [&](const std::string& what) {
        std::lock_guard lock(mutex);
        ran.push_back(what);
        changed.notify_all();
    };
    const auto connection = writer.waitChanged.connectScoped([&](const std::optional<BackgroundWriter::Wait>& wait) {
        std::lock_guard lock(mutex);
        reports.push_back(wait);
        changed.notify_all();
    });
    const auto until = [&](const std::function<bool()>& reached) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, testing::kHangGuard, reached);
    };
    writer.setAsideWaitsAfter(std::chrono::milliseconds(20));
    const BackgroundWriter::Line migration;
    UserChanges::Carried addCarried;
    writer.post(
        [&] {
            const FileLock lock(lockFile);
            note(lock.held() ? "migrated" : "not held");
        },
        migration);
    {
        const UserChanges::Scope add;
        addCarried = UserChanges::current();
        writer.post([&] { note("credential of the add"); }, migration);
    }
    writer.post([&] { note("rename"); });
    ASSERT_TRUE(until([&] { return std::find(ran.begin(), ran.end(), "rename") != ran.end(); }))
        << "hang guard: the rename never landed behind the held lock";
    ASSERT_TRUE(until([&] { return !reports.empty(); }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(ran, std::vector<std::string>{"rename"});
        ASSERT_TRUE(reports.front().has_value());
        EXPECT_EQ(reports.front()->kind, BackgroundWriter::Wait::Kind::fileLock);
        EXPECT_EQ(reports.front()->file, lockFile.string());
    }
    // The rename's job ends a moment after it noted itself.
    EXPECT_TRUE(testing::waitForState([&] { return writer.queued() == 2u; }))
        << "left: the held job and the one of its Line behind it, not " << writer.queued();
    EXPECT_EQ(writer.carriedByWaits(), addCarried) << "what quitting now would lose";
    // Another job in the writer's queue meanwhile still lands.
    writer.post([&] { note("export"); });
    ASSERT_TRUE(until([&] { return ran.size() == 2; }));

    foreign.reset();
    writer.drain();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(ran, (std::vector<std::string>{"rename", "export", "migrated", "credential of the add"}));
    }
    ASSERT_TRUE(until([&] { return reports.size() >= 2; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(reports.back().has_value());
    }
    addCarried.clear();
    EXPECT_TRUE(writer.carriedByWaits().empty());

    // The Line works as before once nothing of it is held; a job of no Line is never set aside.
    std::optional<ForeignLock> again(std::in_place, lockFile);
    std::atomic<bool> behindPlain{false};
    writer.post([&] {
        const FileLock lock(lockFile);
        note("plain");
    });
    writer.post([&] { behindPlain = true; });
    ASSERT_TRUE(until([&] { return reports.size() >= 3; })) << "the long wait of a plain job is reported too";
    EXPECT_FALSE(behindPlain);
    again.reset();
    writer.drain();
    EXPECT_TRUE(behindPlain);
}
}  // namespace
}  // namespace tallimo
