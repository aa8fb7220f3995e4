#pragma once
// A keyring that answers only once it is opened, like one waiting for its unlock prompt. A call
// from the main thread (the thread that made it) is the fault under test: it is counted and answered
// at once, so the test fails instead of hanging.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/platform/Keychain.h"

namespace tallimo::testing {

class LatchedKeychain final : public KeychainBackend {
public:
    explicit LatchedKeychain(KeychainBackend& inner) : inner_(inner) {}
    std::optional<Bytes> copyMatching(const KeychainQuery& query) override {
        wait();
        return inner_.copyMatching(query);
    }
    KeychainStatus update(const KeychainQuery& query, const Bytes& bytes) override {
        wait();
        return inner_.update(query, bytes);
    }
    KeychainStatus add(const KeychainQuery& query, const Bytes& bytes, bool accessibleAfterFirstUnlock) override {
        wait();
        return inner_.add(query, bytes, accessibleAfterFirstUnlock);
    }
    KeychainStatus remove(const KeychainQuery& query) override {
        wait();
        return inner_.remove(query);
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    int mainThreadCalls() const { return mainThreadCalls_; }
    /// Calls from other threads waiting for open() now.
    int waitingCalls() const { return waiting_; }

private:
    void wait() {
        if (std::this_thread::get_id() == mainThread_) {
            ++mainThreadCalls_;
            return;
        }
        std::unique_lock lock(mutex_);
        ++waiting_;
        opened_.wait(lock, [&] { return open_; });
        --waiting_;
    }
    KeychainBackend& inner_;
    const std::thread::id mainThread_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    std::atomic<int> mainThreadCalls_ = 0;
    std::atomic<int> waiting_ = 0;
};

}  // namespace tallimo::testing
