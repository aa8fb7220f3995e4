// The writes of a suite. Made inside a store running on this thread (a transaction's body), a write
// is that store's; otherwise it is a store of its own, and the queue (PreferencesStoreQueue) takes it.
#include "core/platform/Preferences.h"

#include <unistd.h>

#include <utility>

#include "core/platform/BackgroundWriter.h"
#include "core/platform/PreferencesEncoding.h"
#include "core/platform/PreferencesImpl.h"

namespace tallimo {

using preferences_detail::InsideStore;
using preferences_detail::preferencesLog;

namespace {

// The body of a set() or remove(): writes what it published. A write that fails keeps the store
// from landing (see PreferencesStore).
void writePublished(PreferencesSuite& suite, const PublishedPreferences& values) {
    for (const auto& [key, value] : values) {
        if (!(value ? suite.set(key, *value) : suite.remove(key))) return;
    }
}

}  // namespace

PreferencesSuite::PreferencesSuite(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    impl_->stores = std::make_unique<Stores>(*this);
    impl_->queue = std::make_unique<preferences_detail::PreferencesStoreQueue>(*impl_->stores);
}

PreferencesSuite::~PreferencesSuite() {
    const auto watch = impl_->watch;
    if (!watch) return;
    std::lock_guard lock(watch->mutex);
    watch->suite = nullptr;
    if (watch->stop >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(watch->stop, &one, sizeof one);
    }
}

void PreferencesSuite::writeBehind(BackgroundWriter& writer, Clock& clock) { impl_->queue->writeBehind(writer, clock); }

bool PreferencesSuite::writesBehind() const { return impl_->queue->writesBehind(); }

void PreferencesSuite::flush() { impl_->queue->flush(); }

std::optional<OwedPreferences> PreferencesSuite::owed() const { return impl_->queue->owed(); }

void PreferencesSuite::retryOwed() { impl_->queue->retryOwed(); }

void PreferencesSuite::afterStored(std::function<void()> job, std::function<void()> ifRefused) {
    impl_->queue->afterStored(std::move(job), std::move(ifRefused));
}

std::optional<PreferencesStoreFailure> PreferencesSuite::lastStoreFailure() const {
    std::lock_guard lock(impl_->failureMutex);
    return impl_->lastStoreFailure;
}

bool PreferencesSuite::set(const std::string& key, PreferenceValue value) {
    if (auto* inside = InsideStore::of(*this)) return Stores::set(*this, *inside, key, value);
    // Moved, not copied: the sync document is a value of a megabyte or more, saved from the GUI thread.
    PublishedPreferences values;
    values.emplace(key, std::move(value));
    return impl_->queue->store(std::move(values), writePublished);
}

bool PreferencesSuite::remove(const std::string& key) {
    if (auto* inside = InsideStore::of(*this)) return Stores::remove(*this, *inside, key);
    return impl_->queue->store({{key, std::nullopt}}, writePublished);
}

bool PreferencesSuite::setData(const std::string& key, Bytes bytes) {
    return set(key, PreferenceValue{PreferenceValue::Data{std::move(bytes)}});
}

bool PreferencesSuite::setString(const std::string& key, const std::string& text) {
    return set(key, PreferenceValue{text});
}
bool PreferencesSuite::setBoolean(const std::string& key, bool flag) { return set(key, PreferenceValue{flag}); }
bool PreferencesSuite::setInteger(const std::string& key, std::int64_t number) {
    return set(key, PreferenceValue{number});
}
bool PreferencesSuite::setReal(const std::string& key, double number) { return set(key, PreferenceValue{number}); }

bool PreferencesSuite::setDataStreamed(const std::string& key, std::size_t length, const DataFill& fill) {
    if (auto* inside = InsideStore::of(*this)) return Stores::setStreamed(*this, *inside, key, length, fill);
    auto* writer = impl_->queue->writerForCaller();
    // Stored in its turn while the call lasts, it goes into its row as it comes.
    auto body = [&key, length, &fill](PreferencesSuite& suite, const PublishedPreferences&) {
        suite.setDataStreamed(key, length, fill);
    };
    if (!writer) return impl_->queue->storeAnswering(body);
    if (writer->isCurrentThread()) return impl_->queue->storeOnWriter(key, body);
    // Published to readers: held whole as any other value.
    auto bytes = preferences_detail::gatheredBytes(length, fill);
    return bytes && setData(key, std::move(*bytes));
}

bool PreferencesSuite::setDataLent(const std::string& key, std::shared_ptr<const DataSource> source) {
    if (auto* inside = InsideStore::of(*this)) return Stores::setLent(*this, *inside, key, std::move(source));
    auto* writer = impl_->queue->writerForCaller();
    auto body = [&key, &source](PreferencesSuite& suite, const PublishedPreferences&) {
        suite.setDataLent(key, source);
    };
    if (!writer) return impl_->queue->storeAnswering(body);
    if (writer->isCurrentThread()) return impl_->queue->storeOnWriter(key, body);
    // Published, it is held as bytes for readers until it lands: nothing is lent to them.
    return setDataStreamed(key, source->length, source->fill);
}

bool PreferencesSuite::transaction(const std::function<void(PreferencesSuite&)>& body) {
    // A nested call joins the store under way; an exception travels up and stores none of it.
    if (InsideStore::of(*this)) {
        body(*this);
        return true;
    }
    return impl_->queue->storeAnswering([&body](PreferencesSuite& suite, const PublishedPreferences&) { body(suite); });
}

void PreferencesSuite::transactionLater(PublishedPreferences published, std::function<void(PreferencesSuite&)> body) {
    transactionLater(std::move(published),
                     [body = std::move(body)](PreferencesSuite& suite, const PublishedPreferences&) { body(suite); });
}

void PreferencesSuite::transactionLater(PublishedPreferences published,
                                        std::function<void(PreferencesSuite&, const PublishedPreferences&)> body) {
    if (InsideStore::of(*this)) {
        // Joins the store under way.
        try {
            body(*this, published);
        } catch (...) {
            preferencesLog().error("A preference change could not be stored");
        }
        return;
    }
    impl_->queue->store(std::move(published), std::move(body));
}

}  // namespace tallimo
