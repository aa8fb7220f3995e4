#pragma once
// A keyring that answers only once it is opened, like one waiting for its unlock prompt. A call
// from the main thread (the thread that made it) is the fault under test: it is counted and answered
// at once, so the test fails instead of hanging. A call on the background writer ends, failed, when
// a quit gives up on it, as the real keyring's call is cancelled then.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/platform/BackgroundWriter.h"
#include "core/platform/Keychain.h"

namespace tallimo::testing {

class LatchedKeychain final : public KeychainBackend {
public:
    explicit LatchedKeychain(KeychainBackend& inner) : inner_(inner) {}
    std::optional<Bytes> copyMatching(const KeychainQuery& query) override {
        if (!wait()) return std::nullopt;
        return inner_.copyMatching(query);
    }
    KeychainLookup lookUp(const KeychainQuery& query) override {
        if (!wait()) return {false, std::nullopt};
        return inner_.lookUp(query);
    }
    KeychainStatus update(const KeychainQuery& query, const Bytes& bytes) override {
        if (!wait()) return KeychainStatus::notAvailable;
        return inner_.update(query, bytes);
    }
    KeychainStatus add(const KeychainQuery& query, const Bytes& bytes, bool accessibleAfterFirstUnlock) override {
        if (!wait()) return KeychainStatus::notAvailable;
        return inner_.add(query, bytes, accessibleAfterFirstUnlock);
    }
    KeychainStatus remove(const KeychainQuery& query) override {
        if (!wait()) return KeychainStatus::notAvailable;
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
    // False when a quit stopped the wait before the keyring was opened.
    bool wait() {
        if (std::this_thread::get_id() == mainThread_) {
            ++mainThreadCalls_;
            return true;
        }
        std::unique_lock lock(mutex_);
        ++waiting_;
        const bool opened = opened_.wait(lock, BackgroundWriter::stopToken(), [&] { return open_; });
        --waiting_;
        return opened;
    }
    KeychainBackend& inner_;
    const std::thread::id mainThread_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable_any opened_;
    bool open_ = false;
    std::atomic<int> mainThreadCalls_ = 0;
    std::atomic<int> waiting_ = 0;
};

}  // namespace tallimo::testing
