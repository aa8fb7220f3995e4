// A store of a suite: its body run as one transaction on the file, its writes landing together or
// not at all, or, while the suite owes earlier stores, recorded into what is owed instead.
#include <exception>
#include <utility>

#include "core/platform/PreferencesEncoding.h"
#include "core/platform/PreferencesImpl.h"

namespace tallimo {

namespace preferences_detail {

namespace {

// Head of a list, linked through `outer`, of the stores running on this thread; null when there
// are none.
thread_local InsideStore* innermost = nullptr;

}  // namespace

// Meant to live as a local object: the destructor puts `outer` back, so stores must end in the
// reverse order of their start or the list would point at a dead one.
InsideStore::InsideStore(const PreferencesSuite& suite, RecordedWrites* recording)
    : suite(&suite), recording(recording), outer(innermost) {
    innermost = this;
}

InsideStore::~InsideStore() { innermost = outer; }

InsideStore* InsideStore::of(const PreferencesSuite& suite) {
    // Walks outwards because a store of one suite may run inside a store of another, and each must
    // find its own.
    for (auto* each = innermost; each; each = each->outer) {
        if (each->suite == &suite) return each;
    }
    return nullptr;
}

}  // namespace preferences_detail

using preferences_detail::InsideStore;
using preferences_detail::StoreOutcome;

// Holds the suite's turn from begin to settle, so no other thread's store comes between. An
// exception from the body is caught and handed back in the outcome, not thrown on.
StoreOutcome PreferencesSuite::Stores::transaction(PreferencesSuite& suite,
                                                   const std::function<void(PreferencesSuite&)>& body) {
    auto& impl = *suite.impl_;
    auto& connection = impl.connection;
    StoreOutcome outcome;
    std::unique_lock lock(impl.mutex);
    bool committed = false;
    std::vector<std::string> changes;
    if (connection.begin()) {
        impl.pendingChanges.clear();
        impl.stored.pending.clear();
        // Ends with this block, before anything is announced, so a listener's reads and writes no
        // longer count as part of this store.
        InsideStore inside(suite, nullptr);
        try {
            body(suite);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        // A write SQLite refused leaves the transaction rolled back, or undid that statement alone:
        // the store lands whole or not at all, so nothing of it is committed then.
        if (!outcome.error && !inside.invalidWrite && !connection.refused() && connection.inTransaction())
            committed = connection.commit();
        // Taken while the lock is held: the next store clears the list.
        changes = std::exchange(impl.pendingChanges, {});
    }
    if (committed) {
        // Until here readers on other threads saw the old values. Updating the copy only after the
        // commit keeps them from seeing a write that never landed.
        impl.stored.commitPending();
    } else {
        impl.stored.pending.clear();
    }
    const auto failure = connection.settle();
    if (committed) impl.noteOwnCommit();
    connection.releaseLargeCaches();
    lock.unlock();
    {
        std::lock_guard failureLock(impl.failureMutex);
        // A commit without failure clears the last one. A store that was merely invalid, or whose
        // body threw, leaves it as it was.
        if (failure || committed) impl.lastStoreFailure = failure;
    }
    // A refusal outranks the body's exception, which may only be its consequence, so the error is
    // dropped. In the invalid case below it is kept; an invalid write without an exception has
    // none.
    if (failure) {
        suite.storeFailed.emit(*failure);
        outcome.result = StoreOutcome::Result::refused;
        outcome.failure = failure;
        outcome.error = nullptr;
    } else if (!committed) {
        outcome.result = StoreOutcome::Result::invalid;
    } else {
        outcome.error = nullptr;
        for (const auto& key : changes) suite.changed.emit(key);
    }
    return outcome;
}

StoreOutcome PreferencesSuite::Stores::storeNow(const Body& body, const PublishedPreferences& values) {
    return transaction(suite, [&](PreferencesSuite& inside) { body(inside, values); });
}

// Touches neither the file nor the mutex. On false, `into` may already hold the writes made before
// the failure.
bool PreferencesSuite::Stores::record(const Body& body, const PublishedPreferences& values,
                                      preferences_detail::RecordedWrites& into) {
    InsideStore inside(suite, &into);
    try {
        body(suite, values);
    } catch (...) {
        into.error = std::current_exception();
        return false;
    }
    return !inside.invalidWrite;
}

StoreOutcome PreferencesSuite::Stores::storeOwed(const preferences_detail::StoreValues& values) {
    return transaction(suite, [&](PreferencesSuite& inside) {
        for (const auto& [key, value] : values) {
            // `lent` comes first, as its entry has no `value`; an empty optional inside `value`
            // means removal.
            const bool written = value.lent     ? inside.setDataLent(key, value.lent)
                                 : *value.value ? inside.set(key, **value.value)
                                                : inside.remove(key);
            // Leaving early does not itself undo anything: transaction() withholds the commit
            // because of the refusal or the invalid mark.
            if (!written) return;
        }
    });
}

// Recorded, a later write of the same key replaces the earlier one. In a transaction the key is
// listed once per write, so a key written twice is announced twice.
bool PreferencesSuite::Stores::set(PreferencesSuite& suite, InsideStore& inside, const std::string& key,
                                   const PreferenceValue& value) {
    if (inside.recording) {
        inside.recording->written[key] = {std::make_shared<const std::optional<PreferenceValue>>(value), nullptr};
        return true;
    }
    auto& impl = *suite.impl_;
    std::lock_guard lock(impl.mutex);
    if (!impl.connection.write(key, value)) return false;
    impl.stored.pending[key] = impl.readsOnDemand(key) ? preferences_detail::StoredCopy::Kept{nullptr, nullptr, true}
                                                       : preferences_detail::StoredCopy::Kept{
                                                             std::make_shared<const PreferenceValue>(value), nullptr};
    impl.pendingChanges.push_back(key);
    return true;
}

bool PreferencesSuite::Stores::remove(PreferencesSuite& suite, InsideStore& inside, const std::string& key) {
    if (inside.recording) {
        // A non-null pointer to an empty optional: readers dereference `value` whenever `lent` is
        // null.
        inside.recording->written[key] = {std::make_shared<const std::optional<PreferenceValue>>(), nullptr};
        return true;
    }
    auto& impl = *suite.impl_;
    std::lock_guard lock(impl.mutex);
    if (!impl.connection.remove(key)) return false;
    // An empty entry makes keep() erase the key from all three maps and add it to none.
    impl.stored.pending[key] = {};
    impl.pendingChanges.push_back(key);
    return true;
}

bool PreferencesSuite::Stores::setStreamed(PreferencesSuite& suite, InsideStore& inside, const std::string& key,
                                           std::size_t length, const DataFill& fill) {
    if (inside.recording) {
        // Owed, it is held whole like any value owed.
        auto bytes = preferences_detail::gatheredBytes(length, fill);
        if (!bytes) {
            // Marks the whole store, so it fails even if the body ignores the false returned here.
            inside.invalidWrite = true;
            return false;
        }
        return set(suite, inside, key, PreferenceValue{PreferenceValue::Data{std::move(*bytes)}});
    }
    auto& impl = *suite.impl_;
    std::lock_guard lock(impl.mutex);
    if (!impl.connection.writeStreamed(key, length, fill)) {
        // A failure that SQLite did not cause lies in the stream itself, and makes the store
        // invalid, not refused.
        if (!impl.connection.refused()) inside.invalidWrite = true;
        return false;
    }
    // Streamed so that it is never held whole: what is kept for readers is read back, unless they
    // read it on demand.
    if (impl.readsOnDemand(key)) {
        impl.stored.pending[key] = {nullptr, nullptr, true};
        impl.pendingChanges.push_back(key);
        return true;
    }
    // Read through the same connection, which sees the row before its commit.
    auto stored = impl.connection.read(key);
    impl.stored.pending[key] = {
        stored && *stored ? std::make_shared<const PreferenceValue>(std::move(**stored)) : nullptr, nullptr};
    impl.pendingChanges.push_back(key);
    return true;
}

// The source outlives this call: reads encode the value from it again, on their own threads and
// outside the copy's lock. Its fill must therefore be repeatable, and hand over the same length
// each time.
bool PreferencesSuite::Stores::setLent(PreferencesSuite& suite, InsideStore& inside, const std::string& key,
                                       std::shared_ptr<const DataSource> source) {
    if (inside.recording) {
        inside.recording->written[key] = {nullptr, std::move(source)};
        return true;
    }
    auto& impl = *suite.impl_;
    std::lock_guard lock(impl.mutex);
    if (!impl.connection.writeStreamed(key, source->length, source->fill)) {
        if (!impl.connection.refused()) inside.invalidWrite = true;
        return false;
    }
    // Moved only now, after the write has used it.
    impl.stored.pending[key] = {nullptr, std::move(source)};
    impl.pendingChanges.push_back(key);
    return true;
}

}  // namespace tallimo
