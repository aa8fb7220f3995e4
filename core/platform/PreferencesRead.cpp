// Reading a suite. From memory on every thread but two: what is published (stored behind, or owed)
// first, then the stored copy. The writer's thread and a store running on a thread read the file
// itself, in the order the stores are made: with what is owed before them first, and, while a store
// is recorded into what is owed, with what it wrote. A key read on demand is read from the file
// on the reader's thread, on a connection of its own.
#include <set>
#include <utility>

#include "core/platform/PreferencesEncoding.h"
#include "core/platform/PreferencesImpl.h"

namespace tallimo {

namespace {

using preferences_detail::StoreValue;
using preferences_detail::StoreValues;

// What a read on this thread sees before the file, when it reads the file.
struct FileReads {
    // Set only while a store on this thread is being recorded. A store running as a transaction
    // leaves both pointers null, so its reads go straight to the file and see its own uncommitted
    // writes.
    const preferences_detail::RecordedWrites* recording = nullptr;
    const StoreValues* owed = nullptr;

    // Null means nothing is ahead of the file and the caller has to read it. An entry that marks a
    // removal is still a found entry, and the two must not be confused.
    const StoreValue* find(const std::string& key) const {
        if (recording) return recording->find(key);
        if (!owed) return nullptr;
        const auto found = owed->find(key);
        return found == owed->end() ? nullptr : &found->second;
    }
};

// Nothing means this thread is served from memory. The running store is asked for before the
// writer's thread, because a store's body may run on that thread too and must then read what its
// own transaction or recording holds, not what is owed.
std::optional<FileReads> fileReadsHere(const PreferencesSuite& suite,
                                       const preferences_detail::PreferencesStoreQueue& queue) {
    if (const auto* inside = preferences_detail::InsideStore::of(suite)) return FileReads{inside->recording, nullptr};
    if (queue.onWriter()) return FileReads{nullptr, queue.owedOnWriter()};
    return std::nullopt;
}

// The two levels of optional say different things: the outer one is empty when a lent value could
// not be encoded, the inner one when the key was removed. A removal recorded by Stores::remove()
// therefore comes back as a present outer optional around an empty inner one.
std::optional<std::optional<PreferenceValue>> valueOf(const StoreValue& value) {
    if (!value.lent) return *value.value;
    const auto encoded = preferences_detail::encodedValue(*value.lent);
    if (!encoded) return std::nullopt;
    return std::optional<PreferenceValue>(*encoded);
}

// Taken by value so that the match can be moved out. Nothing is converted: a value of another type
// counts as absent, so integer() on a stored real 2.0 returns nothing.
template <class T>
std::optional<T> alternative(std::optional<PreferenceValue> value) {
    if (!value) return std::nullopt;
    if (auto* found = std::get_if<T>(&value->value)) return std::move(*found);
    return std::nullopt;
}

}  // namespace

// Folds the two levels into one: a failed read and an absent key look the same here. A caller that
// must tell them apart needs storedValue().
std::optional<PreferenceValue> PreferencesSuite::value(const std::string& key) const {
    auto stored = storedValue(key);
    return stored ? std::move(*stored) : std::nullopt;
}

std::optional<std::optional<PreferenceValue>> PreferencesSuite::storedValue(const std::string& key) const {
    if (const auto reads = fileReadsHere(*this, *impl_->queue)) {
        // What is found ahead is final, even a removal: the file may still hold the old row of a
        // key whose removal is owed.
        if (const auto* ahead = reads->find(key)) return valueOf(*ahead);
        // A store's body already holds this mutex through transaction(); it is recursive, so
        // locking it again on the same thread does not deadlock.
        std::lock_guard lock(impl_->mutex);
        return impl_->connection.read(key);
    }
    // Non-null also for a published removal, which then holds an empty optional. It has to win
    // over the stored copy, which changes only after a commit and may still have the earlier
    // value.
    if (const auto published = impl_->queue->published(key)) {
        return std::optional<std::optional<PreferenceValue>>(*published);
    }
    preferences_detail::StoredCopy::Source source;
    {
        const auto& stored = impl_->stored;
        std::lock_guard lock(stored.mutex);
        if (const auto found = stored.values.find(key); found != stored.values.end())
            return std::optional<std::optional<PreferenceValue>>(*found->second);
        const auto found = stored.lent.find(key);
        if (found != stored.lent.end()) {
            source = found->second;
        } else if (!stored.onDemand.contains(key)) {
            // The copy lists every key the file is known to hold, so a key in none of the three
            // maps is reported absent without touching the disk.
            return std::optional<std::optional<PreferenceValue>>(std::nullopt);
        }
    }
    // Only a key read on demand gets here without a source; the other cases have returned above.
    if (!source) return impl_->readOnDemand(key);
    // Encoded again outside the lock: nothing else waits for it.
    const auto value = preferences_detail::encodedValue(*source);
    if (!value) return std::nullopt;
    return std::optional<std::optional<PreferenceValue>>(*value);
}

std::optional<Bytes> PreferencesSuite::data(const std::string& key) const {
    auto found = alternative<PreferenceValue::Data>(value(key));
    if (!found) return std::nullopt;
    return std::move(found->bytes);
}

// Like data(), but without copying the bytes when they are already in memory. Null covers an
// absent key, a value of another type and a failed read alike.
std::shared_ptr<const Bytes> PreferencesSuite::sharedData(const std::string& key) const {
    if (fileReadsHere(*this, *impl_->queue)) {
        auto bytes = data(key);
        return bytes ? std::make_shared<const Bytes>(std::move(*bytes)) : nullptr;
    }
    if (const auto published = impl_->queue->published(key)) {
        const auto* data = *published ? std::get_if<PreferenceValue::Data>(&(*published)->value) : nullptr;
        if (!data) return nullptr;
        // The pointer addresses the bytes but shares ownership of the whole value, so they stay
        // valid for the caller after a later store has replaced the value.
        return std::shared_ptr<const Bytes>(published, &data->bytes);
    }
    preferences_detail::StoredCopy::Source source;
    {
        const auto& stored = impl_->stored;
        std::unique_lock lock(stored.mutex);
        if (const auto found = stored.values.find(key); found != stored.values.end()) {
            const auto* data = std::get_if<PreferenceValue::Data>(&found->second->value);
            return data ? std::shared_ptr<const Bytes>(found->second, &data->bytes) : nullptr;
        }
        const auto found = stored.lent.find(key);
        if (found != stored.lent.end()) {
            source = found->second;
        } else if (!stored.onDemand.contains(key)) {
            return nullptr;
        }
    }
    if (!source) {
        auto read = impl_->readOnDemand(key);
        // The value was read for this call alone, so its bytes can be moved out.
        auto* data = read && *read ? std::get_if<PreferenceValue::Data>(&(**read).value) : nullptr;
        return data ? std::make_shared<const Bytes>(std::move(data->bytes)) : nullptr;
    }
    const auto value = preferences_detail::encodedValue(*source);
    return value ? std::shared_ptr<const Bytes>(value, &std::get<PreferenceValue::Data>(value->value).bytes) : nullptr;
}

std::optional<std::string> PreferencesSuite::string(const std::string& key) const {
    return alternative<std::string>(value(key));
}

std::optional<bool> PreferencesSuite::boolean(const std::string& key) const { return alternative<bool>(value(key)); }

std::optional<std::int64_t> PreferencesSuite::integer(const std::string& key) const {
    return alternative<std::int64_t>(value(key));
}

// The one getter that widens: a stored integer 3 reads as 3.0, while integer() refuses a stored
// 3.0. Integers beyond 2^53 may be rounded.
std::optional<double> PreferencesSuite::real(const std::string& key) const {
    const auto stored = value(key);
    if (!stored) return std::nullopt;
    if (const auto* number = std::get_if<double>(&stored->value)) return *number;
    if (const auto* number = std::get_if<std::int64_t>(&stored->value)) return static_cast<double>(*number);
    return std::nullopt;
}

std::optional<PreferenceArray> PreferencesSuite::array(const std::string& key) const {
    return alternative<PreferenceArray>(value(key));
}

std::optional<PreferenceDictionary> PreferencesSuite::dictionary(const std::string& key) const {
    return alternative<PreferenceDictionary>(value(key));
}

// Builds the list in layers, the oldest first, each later one adding or erasing keys. With a and b
// in the file, and b's removal and a new c owed, the result is a and c. The set makes it sorted
// and free of duplicates.
std::vector<std::string> PreferencesSuite::keys() const {
    std::set<std::string> merged;
    const auto apply = [&merged](const StoreValues& values) {
        for (const auto& [key, value] : values) {
            // `lent` is tested first because a lent entry has a null `value`, which must not be
            // dereferenced.
            if (value.lent || *value.value) {
                merged.insert(key);
            } else {
                merged.erase(key);
            }
        }
    };
    if (const auto reads = fileReadsHere(*this, *impl_->queue)) {
        {
            std::lock_guard lock(impl_->mutex);
            for (auto& key : impl_->connection.keys()) merged.insert(std::move(key));
        }
        if (reads->recording && reads->recording->owedBefore) apply(*reads->recording->owedBefore);
        // Applied after what was owed before it: a key owed as removed and written again by this
        // store has to end up in the list.
        if (reads->recording) apply(reads->recording->written);
        if (reads->owed) apply(*reads->owed);
        return std::vector<std::string>(merged.begin(), merged.end());
    }
    {
        const auto& stored = impl_->stored;
        std::lock_guard lock(stored.mutex);
        for (const auto& [key, value] : stored.values) merged.insert(key);
        for (const auto& [key, source] : stored.lent) merged.insert(key);
        for (const auto& [key, identity] : stored.onDemand) merged.insert(key);
    }
    for (const auto& [key, present] : impl_->queue->publishedKeys()) {
        if (present) {
            merged.insert(key);
        } else {
            merged.erase(key);
        }
    }
    return std::vector<std::string>(merged.begin(), merged.end());
}

std::shared_ptr<const void> PreferencesSuite::valueIdentity(const std::string& key) const {
    // Where reads go to the file, nothing stands for long: the caller reads again.
    if (fileReadsHere(*this, *impl_->queue)) return std::make_shared<const int>(0);
    // A published removal yields null, as an absent key does, even while the stored copy still has
    // the old value.
    if (auto published = impl_->queue->published(key)) return *published ? published : nullptr;
    const auto& stored = impl_->stored;
    std::lock_guard lock(stored.mutex);
    if (const auto found = stored.values.find(key); found != stored.values.end()) return found->second;
    if (const auto found = stored.lent.find(key); found != stored.lent.end()) return found->second;
    if (const auto found = stored.onDemand.find(key); found != stored.onDemand.end()) return found->second;
    return nullptr;
}

// The lock is held through the read, so reads on demand take turns with each other, but not with
// stores, which use another mutex and connection.
std::optional<std::optional<PreferenceValue>> PreferencesSuite::Impl::readOnDemand(const std::string& key) {
    std::lock_guard lock(readerMutex);
    if (!reader) {
        auto opened = std::make_unique<preferences_detail::Connection>();
        // `reader` stays null after a failed open, so the next read tries again.
        if (!opened->openForReading(file)) return std::nullopt;
        reader = std::move(opened);
    }
    auto value = reader->readInPlace(key);
    // A large value passed through the page cache: none of it is kept.
    reader->releaseLargeCaches();
    return value;
}

}  // namespace tallimo
