#pragma once
// One thread that runs posted jobs one after another, in the order they were posted: the disk syncs,
// keyring calls and locked database writes the main thread must never wait for (widget exports and
// reload requests, cache files). Whoever needs a result posts it back through the MainQueue from the
// job. A job that throws is logged and the next one runs. A quit lets every job run however long
// the writer takes, and gives up only on a wait that may never end, once that wait itself has lasted
// past the limit: a keyring call (its unlock prompt) or another process's file lock, which the layers
// that make such waits mark (StoppableWait), so no job chooses it and none can forget it; and a job
// the kernel holds in one file-system call (a folder on a disk or share that stopped answering),
// which the writer sees on its thread without any mark.
#include <sys/types.h>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "core/platform/Signal.h"

namespace tallimo {

class BackgroundWriter {
public:
    BackgroundWriter();
    /// Runs what is still queued, then ends the thread.
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    /// Marks, while it lives, a wait that may never end: a keyring call (its unlock prompt), a file
    /// lock another process holds. Made by the keyring layer around each of its calls and by
    /// FileLock while it waits; on a writer's thread it makes the running job one a quit may give
    /// up on once this wait has lasted past the quit's limit, elsewhere it does nothing.
    class StoppableWait {
    public:
        StoppableWait();
        ~StoppableWait();
        StoppableWait(const StoppableWait&) = delete;
        StoppableWait& operator=(const StoppableWait&) = delete;

    private:
        BackgroundWriter* writer_;
    };
    using KeyringWait = StoppableWait;

    /// Queues `job` behind every job posted before it.
    void post(std::function<void()> job);
    /// Blocks until every job posted so far has run (tests, and owners that are going away).
    /// Called from a job itself it returns at once.
    void drain();
    /// Like drain(), but gives up at `deadline` (quitting); true when nothing is left to run.
    bool drainUntil(std::chrono::steady_clock::time_point deadline);
    /// Jobs posted and not yet finished (the one running included).
    std::size_t queued() const;
    /// The running job sits in a wait that may never end (StoppableWait): the keyring behind its
    /// unlock prompt, another process's lock.
    bool inStoppableWait() const;
    /// How a quit's wait for the writer ended.
    struct QuitDrain {
        /// Nothing is left to run.
        bool finished = false;
        /// Jobs not run when it ended (the one running included).
        std::size_t left = 0;
        /// Why it ended with jobs left: the running job sits in one file-system call that made no
        /// progress for the patience (the disk or share holding `file` does not answer, and the
        /// writer's thread cannot go on), or the deadline came while jobs still ran.
        enum class Reason { none, diskNotAnswering, deadline } reason = Reason::none;
        std::string file;
        /// Waits that may never end (a keyring's, another process's lock) that the quit stopped.
        int waitsStopped = 0;
    };
    /// At quit: lets the jobs posted so far run until `deadline`. A wait that may never end
    /// (StoppableWait) that has lasted `patience` (counted from `begun` at the earliest) is asked
    /// to stop (see stopToken()) and the jobs behind it run on: the quit gives up on a wait, never
    /// on the queue. A job held in one file-system call without any progress for `patience` ends
    /// the wait at once, as nothing behind it can run. A job that merely takes long (a slow disk)
    /// is waited for until `deadline`.
    QuitDrain drainAtQuit(std::chrono::steady_clock::time_point begun, std::chrono::steady_clock::time_point deadline,
                          std::chrono::milliseconds patience);

    /// On a writer's thread, the token a quit that gives up on it requests: a wait a job makes
    /// there without a stop of its own (a file lock) ends with it. Elsewhere, an empty token.
    static std::stop_token stopToken();

    /// True on the writer's own thread, that is inside one of its jobs.
    bool isCurrentThread() const { return std::this_thread::get_id() == thread_.get_id(); }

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

private:
    struct Sample;
    void run(std::stop_token stop);
    void watch(std::stop_token stop);
    // Whether the running job has sat in the same file-system call, without running at all, since
    // the sample `since` was taken and for at least `patience`; `since` becomes now's sample when
    // anything moved. Unlocked: it reads the thread's state from the kernel.
    std::optional<Stall> stalledSince(Sample& since, std::chrono::milliseconds patience) const;

    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    std::condition_variable_any progress_;  // a job started or ended
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
    int stoppableWaits_ = 0;                              // StoppableWaits open in the running job
    std::chrono::steady_clock::time_point waitingSince_;  // when the outermost of them began
    std::stop_source quit_;                               // requested when a quit gives up on the running job
    std::chrono::steady_clock::time_point jobStarted_;    // of the running job
    std::uint64_t jobNumber_ = 0;                         // counts the jobs started
    std::chrono::milliseconds stallAfter_{0};             // set by watchForStalls()
    pid_t threadId_ = 0;                                  // the writer thread's, for the kernel's view of it
    std::jthread watcher_;                                // watches for stalls once asked to
    std::jthread thread_;                                 // last: started once everything it uses exists
};

}  // namespace tallimo
