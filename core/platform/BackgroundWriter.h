#pragma once
// One thread that runs posted jobs one after another, in the order they were posted: the disk syncs,
// keyring calls and locked database writes the main thread must never wait for (widget exports and
// reload requests, cache files). Whoever needs a result posts it back through the MainQueue from the
// job. A job that throws is logged and the next one runs. A job is one a quit may give up on while,
// and only while, it waits inside a keyring call: the keyring layer marks each of its calls
// (KeyringWait), so no job chooses it and none can forget it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tallimo {

class BackgroundWriter {
public:
    BackgroundWriter();
    /// Runs what is still queued, then ends the thread.
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    /// Marks, while it lives, a wait on the keyring, which may never answer (its unlock prompt).
    /// Made by the keyring layer around each of its calls; on a writer's thread it makes the running
    /// job one a quit may give up on, elsewhere it does nothing.
    class KeyringWait {
    public:
        KeyringWait();
        ~KeyringWait();
        KeyringWait(const KeyringWait&) = delete;
        KeyringWait& operator=(const KeyringWait&) = delete;

    private:
        BackgroundWriter* writer_;
    };

    /// Queues `job` behind every job posted before it.
    void post(std::function<void()> job);
    /// Blocks until every job posted so far has run (tests, and owners that are going away).
    /// Called from a job itself it returns at once.
    void drain();
    /// Like drain(), but gives up at `deadline` (quitting); true when nothing is left to run.
    bool drainUntil(std::chrono::steady_clock::time_point deadline);
    /// Jobs posted and not yet finished (the one running included).
    std::size_t queued() const;
    /// At quit: waits until every job posted so far has run, with no time limit while jobs go on;
    /// gives up only when, past `deadline`, the running job waits inside a keyring call. True when
    /// nothing is left to run.
    bool drainUnlessKeyringHolds(std::chrono::steady_clock::time_point deadline);

    /// True on the writer's own thread, that is inside one of its jobs.
    bool isCurrentThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    /// The process-wide writer, so writes from different owners keep one order.
    static BackgroundWriter& shared();

private:
    void run(std::stop_token stop);

    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    std::condition_variable progress_;  // a job started or ended
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
    int keyringWaits_ = 0;  // KeyringWaits open in the running job
    std::jthread thread_;   // last: started once everything it uses exists
};

}  // namespace tallimo
