/*
 * Keeps keychain items in a map in memory and counts the calls that reach it. Reads and writes
 * turn the query into the same four-part key, so an item is found only by a query equal in those
 * parts to the one that added it. One mutex guards the items, counters and forced status, and the
 * results are copies that stay valid after it is released.
 */
#include <map>
#include <mutex>
#include <tuple>

#include "tests/support/InMemoryKeychain.h"

namespace tallimo {

namespace {
using ItemKey = std::tuple<std::string, std::string, std::string, bool>;
// The synchronizable flag is part of the identity: the same service, account and group with true
// and with false are two separate items.
ItemKey itemKey(const KeychainQuery& query) {
    return {query.service, query.account, query.accessGroup, query.synchronizable};
}
}  // namespace

struct InMemoryKeychain::State {
    mutable std::mutex mutex;
    std::map<ItemKey, Item> items;
    int copies = 0;
    int writes = 0;
    KeychainStatus forcedStatus = KeychainStatus::success;
};

// Defined here because make_shared needs the complete State, which the header only declares.
std::shared_ptr<InMemoryKeychain::State> InMemoryKeychain::makeState() { return std::make_shared<State>(); }

std::optional<Bytes> InMemoryKeychain::copyMatching(const KeychainQuery& query) {
    std::lock_guard lock(state_->mutex);
    // Counted before the lookup, so a miss counts too. The forced status is not consulted: reads
    // keep working while writes are made to fail.
    ++state_->copies;
    const auto found = state_->items.find(itemKey(query));
    if (found == state_->items.end()) return std::nullopt;
    return found->second.bytes;
}

KeychainStatus InMemoryKeychain::update(const KeychainQuery& query, const Bytes& bytes) {
    std::lock_guard lock(state_->mutex);
    // Counted before the forced status is checked, so refused writes show in writeCount() as well.
    ++state_->writes;
    if (state_->forcedStatus != KeychainStatus::success) return state_->forcedStatus;
    const auto found = state_->items.find(itemKey(query));
    if (found == state_->items.end()) return KeychainStatus::itemNotFound;
    found->second.bytes = bytes;  // accessibility stays as recorded on add
    return KeychainStatus::success;
}

KeychainStatus InMemoryKeychain::add(const KeychainQuery& query, const Bytes& bytes, bool accessibleAfterFirstUnlock) {
    std::lock_guard lock(state_->mutex);
    ++state_->writes;
    if (state_->forcedStatus != KeychainStatus::success) return state_->forcedStatus;
    // try_emplace leaves an existing item untouched, so a duplicate add changes neither bytes nor
    // accessibility; replacing bytes takes update().
    const bool inserted = state_->items.try_emplace(itemKey(query), Item{bytes, accessibleAfterFirstUnlock}).second;
    return inserted ? KeychainStatus::success : KeychainStatus::duplicateItem;
}

KeychainStatus InMemoryKeychain::remove(const KeychainQuery& query) {
    std::lock_guard lock(state_->mutex);
    ++state_->writes;
    if (state_->forcedStatus != KeychainStatus::success) return state_->forcedStatus;
    return state_->items.erase(itemKey(query)) > 0 ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

std::vector<Bytes> InMemoryKeychain::values() const {
    std::lock_guard lock(state_->mutex);
    std::vector<Bytes> all;
    for (const auto& [key, stored] : state_->items) all.push_back(stored.bytes);
    return all;
}

std::optional<InMemoryKeychain::Item> InMemoryKeychain::item(const KeychainQuery& query) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->items.find(itemKey(query));
    if (found == state_->items.end()) return std::nullopt;
    return found->second;
}

int InMemoryKeychain::copyCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->copies;
}

int InMemoryKeychain::writeCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->writes;
}

void InMemoryKeychain::failWritesWith(KeychainStatus status) {
    std::lock_guard lock(state_->mutex);
    // Stays in force until it is set again; success lets writes through to the map.
    state_->forcedStatus = status;
}

}  // namespace tallimo
