#pragma once
// One thread that runs posted jobs one after another, in the order they were posted: the disk syncs,
// keyring calls and locked database writes the main thread must never wait for (widget exports and
// reload requests, cache files). Whoever needs a result posts it back through the MainQueue from the
// job. A job that throws is logged and the next one runs. A job carries the user's changes that were
// current where it was posted (UserChanges) and runs with them, so what it queues in turn carries
// them too, and a change counts as unsaved until its last job has run.
//
// A wait that may never end (a keyring call behind its unlock prompt, another process's file lock,
// another program's write lock on a database) is marked by the layer that makes it (StoppableWait),
// so no job chooses it and none can forget it. While the application runs, a job of a Line whose
// wait has lasted past setAsideWaitsAfter() is set aside: it waits on, on a thread of its own, with
// the later jobs of its Line behind it, and every other job runs on. A quit gives up on waits, never
// on the queue: its patience is counted from its start, and every wait met once it has run out is
// stopped at once; and it gives up on a job the kernel holds in one file-system call (a folder on a
// disk or share that stopped answering), which the writer sees on its thread without any mark.
#include <sys/types.h>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/Signal.h"
#include "core/platform/UserChanges.h"

namespace tallimo {

class BackgroundWriter {
    struct Running;

public:
    BackgroundWriter();
    /// Runs what is still queued (set-aside jobs included), then ends its threads.
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    /// What a wait that may never end waits for.
    struct Wait {
        enum class Kind {
            /// The keyring (behind its unlock prompt, or a keyring daemon that does not answer).
            keyring,
            /// Another process's lock on `file`.
            fileLock,
            /// Another program's write lock on a database of ours.
            database,
        } kind = Kind::database;
        std::string file;
        bool operator==(const Wait&) const = default;
    };

    /// What `wait` waits for, in the log's words ("the keyring", "another program's lock on …").
    static std::string describe(const Wait& wait);

    /// Marks, while it lives, a wait that may never end. Made by the keyring layer around each of its
    /// calls (KeyringWait), by FileLock while it waits and by the preference suites' busy handler; on
    /// a writer's thread it makes the running job one a quit may give up on, and one that may be set
    /// aside while the application runs (see Line); elsewhere it does nothing. A wait made once the
    /// quit's patience has run out is stopped at once (see stopToken()).
    class StoppableWait {
    public:
        /// Another program's write lock on a database (the preference suites' busy handler).
        StoppableWait();
        explicit StoppableWait(Wait wait);
        ~StoppableWait();
        StoppableWait(const StoppableWait&) = delete;
        StoppableWait& operator=(const StoppableWait&) = delete;

    private:
        BackgroundWriter* writer_;
        Running* job_;
    };
    /// A keyring call.
    class KeyringWait : public StoppableWait {
    public:
        KeyringWait() : StoppableWait(Wait{Wait::Kind::keyring, {}}) {}
    };

    /// Jobs that keep their order among themselves but may wait beside the writer's other jobs: when
    /// one of them has waited (StoppableWait) past setAsideWaitsAfter(), it is set aside on a thread
    /// of its own and waits on there; the jobs of its Line queued or posted behind it wait there too,
    /// in order, until it ends, and every other job runs on meanwhile. Nothing set aside is dropped.
    /// Its owner posts on a Line only jobs that may run beside the writer's others (a credential's
    /// keyring work, the legacy migration under its lock), and only once what they must follow has
    /// landed (a credential's deletion once the library without its record is stored).
    class Line {
    public:
        Line();

    private:
        friend class BackgroundWriter;
        struct State;
        std::shared_ptr<State> state_;
    };

    /// Queues `job` behind every job posted before it.
    void post(std::function<void()> job);
    /// The same, as a job of `line` (see Line).
    void post(std::function<void()> job, const Line& line);
    /// The same, carrying `carried` in place of the user's changes current here: none for work whose
    /// outcome a later start settles anyway (a credential's deletion that a note finishes).
    void post(std::function<void()> job, const Line& line, UserChanges::Carried carried);
    /// Blocks until every job posted so far has run (tests, and owners that are going away). Called
    /// from a job itself it returns at once.
    void drain();
    /// Like drain(), but gives up at `deadline` (quitting); true when nothing is left to run.
    bool drainUntil(std::chrono::steady_clock::time_point deadline);
    /// Jobs posted and not yet finished (those running and set aside included).
    std::size_t queued() const;
    /// A running job sits in a wait that may never end (StoppableWait): the keyring behind its
    /// unlock prompt, another process's lock; the longest-lasting of them when several do.
    std::optional<Wait> stoppableWait() const;
    bool inStoppableWait() const { return stoppableWait().has_value(); }
    /// The user's changes carried by the jobs a quit would stop now (those in a wait that may never
    /// end, and the jobs of a Line set aside behind one): what quitting now loses. What the other
    /// jobs carry is stored by the quit, given a disk that answers.
    UserChanges::Carried carriedByWaits() const;

    /// How a quit's wait for the writer ended.
    struct QuitDrain {
        /// Nothing is left to run.
        bool finished = false;
        /// Jobs not run when it ended (the one running included).
        std::size_t left = 0;
        /// Why it ended with jobs left: the running job sits in one file-system call that made no
        /// progress for the patience (the disk or share holding `file` does not answer, and the
        /// writer's thread cannot go on), a stopped wait did not end (`wait` says which), or the
        /// deadline came while jobs still ran.
        enum class Reason { none, diskNotAnswering, waitNotEnded, deadline } reason = Reason::none;
        std::string file;
        std::optional<Wait> wait;
        /// Waits that may never end (a keyring's, another process's lock) that the quit stopped.
        int waitsStopped = 0;
        /// What each of them waited for, in the order stopped.
        std::vector<Wait> stopped;
    };
    /// At quit: lets the jobs posted so far run until `deadline`. The quit's patience runs out
    /// `patience` after `begun`: a wait that may never end (StoppableWait) still waiting then is
    /// asked to stop (see stopToken()), and so is every one met after that, at once, and the jobs
    /// behind them run on: the quit gives up on waits, never on the queue. A job held in one
    /// file-system call without any progress for `patience` ends the wait at once, as nothing behind
    /// it can run. A job that merely takes long (a slow disk) is waited for until `deadline`.
    QuitDrain drainAtQuit(std::chrono::steady_clock::time_point begun, std::chrono::steady_clock::time_point deadline,
                          std::chrono::milliseconds patience);

    /// On a writer's thread, the token a quit that gives up on the running job's wait requests: a
    /// wait a job makes there without a stop of its own (a file lock) ends with it. Elsewhere, an
    /// empty token.
    static std::stop_token stopToken();

    /// True on a thread of this writer, that is inside one of its jobs.
    bool isCurrentThread() const;

    /// The process-wide writer, so writes from different owners keep one order.
    static BackgroundWriter& shared();

    /// A running job that sits in one file-system call: the disk or share holding `file` does not
    /// answer. `file` is the open file the call works on, or empty when the call names none (an
    /// open, a rename, a page of a mapped file).
    struct Stall {
        std::string file;
    };
    /// From now on `stallChanged` reports a job that has sat in one file-system call without any
    /// progress for `after`, and again (with nothing) once that job has ended. A thread of its own
    /// watches, and only while a job runs past `after`; the first call starts it, later ones change
    /// `after`.
    void watchForStalls(std::chrono::milliseconds after);
    /// Emitted on the watching thread.
    Signal<const std::optional<Stall>&> stallChanged;
    /// From now on a job of a Line whose wait (StoppableWait) has lasted `after` is set aside (see
    /// Line), and `waitChanged` reports the longest wait that has lasted `after` (of any job), and
    /// again with nothing once none has. Started on the same watching thread as watchForStalls().
    void setAsideWaitsAfter(std::chrono::milliseconds after);
    /// Emitted on the watching thread.
    Signal<const std::optional<Wait>&> waitChanged;

private:
    struct Sample;
    struct Job;
    void enqueue(Job job);
    void run(std::stop_token stop);
    // Runs `job` as `running` on this thread, unlocked, with what it carries.
    void execute(Job& job, Running& running);
    // On a set-aside thread once its job has ended: the later jobs of its Line, then the thread ends.
    void serveAside(std::unique_lock<std::mutex>& lock, std::shared_ptr<Running> running);
    // Sets the running job aside and starts a new thread for the queue. Under `mutex_`.
    void setAside();
    // Asks `running`'s wait to stop for the quit. Under `mutex_`.
    void stopForQuit(Running& running);
    bool idleLocked() const;
    std::size_t queuedLocked() const;
    void watch(std::stop_token stop);
    void startWatching();
    // Whether the running job has sat in the same file-system call, without running at all, since
    // the sample `since` was taken and for at least `patience`; `since` becomes now's sample when
    // anything moved. Unlocked: it reads the thread's state from the kernel.
    std::optional<Stall> stalledSince(Sample& since, std::chrono::milliseconds patience) const;

    // The job this thread runs for a writer, if any.
    static thread_local Running* runningJob_;

    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    std::condition_variable_any progress_;  // a job started or ended, a wait began or ended
    std::uint64_t progressCount_ = 0;       // counts what progress_ announces
    std::deque<Job> jobs_;
    std::shared_ptr<Running> current_;             // the job the queue's thread runs, if any
    std::vector<std::shared_ptr<Running>> aside_;  // jobs set aside, each on a thread of its own
    // Set while a quit drains: when its patience runs out (every wait from then on is stopped).
    std::optional<std::chrono::steady_clock::time_point> quitPatienceEnds_;
    std::vector<Wait> stoppedAtQuit_;
    std::uint64_t jobNumber_ = 0;              // counts the jobs started
    std::chrono::milliseconds stallAfter_{0};  // set by watchForStalls()
    std::chrono::milliseconds asideAfter_{0};  // set by setAsideWaitsAfter()
    std::vector<std::jthread> threads_;        // the queue's thread (last) and those set aside
    std::vector<std::thread::id> ended_;       // set-aside threads that have ended, to be joined
    std::jthread watcher_;                     // watches for stalls and long waits once asked to
};

}  // namespace tallimo
