#pragma once
// A minimal observer list for main-thread objects: views connect, the object emits on change.
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace tallimo {

template <class... Args>
class Signal {
public:
    using Slot = std::function<void(Args...)>;
    using ConnectionId = std::uint64_t;

    /// Adds an observer; returns an id for disconnect().
    ConnectionId connect(Slot slot) {
        slots_.emplace_back(++lastId_, std::move(slot));
        return lastId_;
    }
    /// Removes the observer with `id` (no effect when unknown).
    void disconnect(ConnectionId id) {
        std::erase_if(slots_, [id](const auto& entry) { return entry.first == id; });
    }
    /// Calls every observer in connection order. Observers may disconnect themselves while called.
    void emit(Args... args) const {
        const auto copy = slots_;
        for (const auto& [id, slot] : copy) slot(args...);
    }
    /// Number of connected observers.
    std::size_t size() const { return slots_.size(); }

private:
    std::vector<std::pair<ConnectionId, Slot>> slots_;
    ConnectionId lastId_ = 0;
};

}  // namespace tallimo
