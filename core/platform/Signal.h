#pragma once
// A minimal observer list: views connect, the object emits on change.
// An observer holds a ScopedConnection, which disconnects when the observer goes away; it may
// outlive the signal, and any observer may disconnect (itself or another) while the signal emits.
// Connecting, disconnecting and emitting may happen on different threads (preferences announce
// writes stored on the background writer); observers run on the emitting thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tallimo {

namespace detail {
struct SignalConnections {
    virtual ~SignalConnections() = default;
    virtual void disconnect(std::uint64_t id) = 0;
};
}  // namespace detail

/// One connection to a Signal, ended when this object is destroyed (or disconnect() is called).
class ScopedConnection {
public:
    ScopedConnection() = default;
    ScopedConnection(std::weak_ptr<detail::SignalConnections> signal, std::uint64_t id)
        : signal_(std::move(signal)), id_(id) {}
    ScopedConnection(ScopedConnection&& other) noexcept
        : signal_(std::move(other.signal_)), id_(std::exchange(other.id_, 0)) {}
    ScopedConnection& operator=(ScopedConnection&& other) noexcept {
        if (this != &other) {
            disconnect();
            signal_ = std::move(other.signal_);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    ScopedConnection(const ScopedConnection&) = delete;
    ScopedConnection& operator=(const ScopedConnection&) = delete;
    ~ScopedConnection() { disconnect(); }

    /// Ends the connection now; no effect when it has ended or the signal is gone.
    void disconnect() {
        if (id_ == 0) return;
        if (const auto signal = signal_.lock()) signal->disconnect(id_);
        signal_.reset();
        id_ = 0;
    }
    /// True while the signal exists and this connection has not been ended.
    bool connected() const { return id_ != 0 && !signal_.expired(); }

private:
    std::weak_ptr<detail::SignalConnections> signal_;
    std::uint64_t id_ = 0;
};

template <class... Args>
class Signal {
public:
    using Slot = std::function<void(Args...)>;
    using ConnectionId = std::uint64_t;

    Signal() = default;
    // Connections belong to one signal: a copy would share or steal them.
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    /// Adds an observer; returns an id for disconnect(). Prefer connectScoped().
    ConnectionId connect(Slot slot) { return state_->add(std::move(slot)); }
    /// Adds an observer that stays connected as long as the returned object lives.
    [[nodiscard]] ScopedConnection connectScoped(Slot slot) {
        const auto id = state_->add(std::move(slot));
        return ScopedConnection(std::weak_ptr<detail::SignalConnections>(state_), id);
    }
    /// Removes the observer with `id` (no effect when unknown). An observer removed while the
    /// signal emits is not called again, not even by that emit.
    void disconnect(ConnectionId id) { state_->disconnect(id); }
    /// Calls every observer in connection order. Observers connected while it runs are called from
    /// the next emit on.
    void emit(Args... args) const {
        const auto entries = state_->snapshot();
        for (const auto& entry : entries) {
            if (entry->connected) entry->slot(args...);
        }
    }
    /// Number of connected observers.
    std::size_t size() const {
        const std::lock_guard lock(state_->mutex);
        return state_->entries.size();
    }

private:
    struct Entry {
        Entry(ConnectionId id, Slot slot) : id(id), slot(std::move(slot)) {}
        ConnectionId id;
        Slot slot;
        std::atomic<bool> connected = true;
    };
    struct State final : detail::SignalConnections {
        mutable std::mutex mutex;
        std::vector<std::shared_ptr<Entry>> entries;
        ConnectionId lastId = 0;

        ConnectionId add(Slot slot) {
            const std::lock_guard lock(mutex);
            entries.push_back(std::make_shared<Entry>(++lastId, std::move(slot)));
            return lastId;
        }
        void disconnect(ConnectionId id) override {
            const std::lock_guard lock(mutex);
            std::erase_if(entries, [id](const std::shared_ptr<Entry>& entry) {
                if (entry->id != id) return false;
                entry->connected = false;
                return true;
            });
        }
        std::vector<std::shared_ptr<Entry>> snapshot() const {
            const std::lock_guard lock(mutex);
            return entries;
        }
    };

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tallimo
