#include "core/platform/UserChanges.h"

#include <algorithm>
#include <atomic>

namespace tallimo {

namespace {

std::atomic<std::size_t> liveChanges{0};
thread_local UserChanges::Carried carriedHere;

}  // namespace

struct UserChanges::Change {
    Change() { liveChanges.fetch_add(1, std::memory_order_relaxed); }
    ~Change() { liveChanges.fetch_sub(1, std::memory_order_relaxed); }
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;
};

UserChanges::Scope::Scope() {
    // Joined: the outer change is the user's one act (a removal that also rewrites the order), and
    // work that already carries a change belongs to it.
    if (!carriedHere.empty()) return;
    outer_ = true;
    carriedHere.push_back(std::make_shared<const Change>());
}

UserChanges::Scope::~Scope() {
    if (outer_) carriedHere.clear();
}

UserChanges::Carrying::Carrying(const Carried& carried) : previous_(carriedHere) { merge(carriedHere, carried); }

UserChanges::Carrying::~Carrying() { carriedHere = std::move(previous_); }

UserChanges::Carried UserChanges::current() { return carriedHere; }

void UserChanges::merge(Carried& into, const Carried& more) {
    for (const auto& change : more) {
        if (std::find(into.begin(), into.end(), change) == into.end()) into.push_back(change);
    }
}

std::size_t UserChanges::unsaved() { return liveChanges.load(std::memory_order_relaxed); }

}  // namespace tallimo
