#include "core/app/catalog/LocalLibraryStore.h"

#include <stdexcept>
#include <utility>

#include "core/platform/Logger.h"
#include "core/platform/PreferencesProblems.h"

namespace tallimo {

namespace {

const Logger& storeLog() {
    static const Logger log("ConnectionCatalog");
    return log;
}

}  // namespace

LocalLibraryStore::LocalLibraryStore(MainQueue& mainQueue, Clock& clock, std::shared_ptr<PreferencesSuite> suite,
                                     std::function<Library()> library, std::function<bool()> stillLocal,
                                     std::function<void(const std::optional<std::string>&)> failureChanged)
    : suite_(std::move(suite)),
      library_(std::move(library)),
      stillLocal_(std::move(stillLocal)),
      failureChanged_(std::move(failureChanged)),
      retry_(clock, mainQueue),
      jobs_(mainQueue, WorkerJobs::Ending::detach) {}

void LocalLibraryStore::store(const std::vector<AccountConnectionRecord>& records, bool, PublishedPreferences with) {
    for (auto& [key, value] : with) with_.insert_or_assign(key, std::move(value));
    write(records);
}

PublishedPreferences LocalLibraryStore::handOver() {
    // A store on its way may still land them here; stored twice, they do no harm.
    auto with = std::exchange(with_, {});
    if (!owed_) return with;
    owed_ = false;
    failing_->store(false);
    retry_.cancel();
    setFailure(std::nullopt);
    return with;
}

void LocalLibraryStore::write(const std::vector<AccountConnectionRecord>& records) {
    if (!suite_) {
        storeLog().error("The connection library was not saved: the preferences are unavailable");
        return;
    }
    auto bytes = AccountConnectionRecord::encodeLibrary(records);
    if (!bytes) {
        storeLog().error("The connection library could not be encoded");
        return;
    }
    const std::string key = AccountConnectionRecord::libraryDefaultsKey();
    const std::uint64_t store = ++stores_;
    // Published at once and stored behind; the backup of unreadable bytes, the replacement and the
    // values that go with it land together or not at all. The outcome comes back: a library the disk
    // refused is stored again.
    PublishedPreferences published = with_;
    const bool carried = !with_.empty();
    published.insert_or_assign(key, PreferenceValue{PreferenceValue::Data{std::move(*bytes)}});
    suite_->transactionLater(
        std::move(published),
        [key](PreferencesSuite& inside, const PublishedPreferences& values) {
            if (!AccountConnectionRecord::writeLibrary(inside, key, *values.at(key)))
                throw std::runtime_error("the connection library could not be saved");
            for (const auto& [other, value] : values) {
                if (other != key && !(value ? inside.set(other, *value) : inside.remove(other)))
                    throw std::runtime_error("a value stored with the connection library could not be saved");
            }
        },
        [this, suite = suite_.get(), store, carried, failing = failing_, poster = jobs_.poster()](bool stored) {
            // A store that lands while none failed, and owed no values, changes nothing on the main thread.
            if (stored && !carried && !failing->load()) return;
            auto failure = stored ? std::nullopt : suite->lastStoreFailure();
            // `this` is reached only from the main queue, and only while the store lives.
            poster.post([this, store, stored, carried, failure] { ended(store, stored, carried, failure); });
        });
}

void LocalLibraryStore::ended(std::uint64_t store, bool stored, bool carried,
                              std::optional<PreferencesStoreFailure> failure) {
    // A later store is on its way with the newest library (and every value still owed); it alone tells.
    if (store != stores_) return;
    if (stored) {
        // Nothing was added since: the latest store took every value there is.
        if (carried) with_.clear();
        owed_ = false;
        failing_->store(false);
        retry_.cancel();
        setFailure(std::nullopt);
        return;
    }
    storeLog().error("The connection library could not be stored; it is stored again once the disk takes it");
    owed_ = true;
    failing_->store(true);
    setFailure(storeFailureMessage(failure.value_or(PreferencesStoreFailure{})));
    // Not a busy loop: one try per interval, and a change the user makes meanwhile stores at once.
    retry_.start(kStoreRetrySeconds, [this] {
        if (!owed_) return;
        if (!stillLocal_()) {
            owed_ = false;
            failing_->store(false);
            return setFailure(std::nullopt);
        }
        write(*library_());
    });
}

void LocalLibraryStore::setFailure(std::optional<std::string> text) {
    if (failure_ == text) return;
    failure_ = std::move(text);
    if (failureChanged_) failureChanged_(failure_);
}

}  // namespace tallimo
