/*
 * Queues the connection library and the preferences that belong with it as one write to the suite.
 * Encoding comes before queuing, so a missing suite or a failed encoding is logged and drops the
 * accompanying values too.
 */
#include "core/app/catalog/LocalLibraryStore.h"

#include <stdexcept>
#include <utility>

#include "core/platform/Logger.h"

namespace tallimo {

namespace {

const Logger& storeLog() {
    static const Logger log("ConnectionCatalog");
    return log;
}

}  // namespace

void LocalLibraryStore::store(const std::vector<AccountConnectionRecord>& records, bool, PublishedPreferences with) {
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
    // Published at once and stored behind; the backup of unreadable bytes, the replacement and the
    // values that go with it land together or not at all.
    PublishedPreferences published = std::move(with);
    // Replaces an entry the caller may have handed in under the library's own key.
    published.insert_or_assign(key, PreferenceValue{PreferenceValue::Data{std::move(*bytes)}});
    // The key is captured by value because the closure may run after this method has returned.
    suite_->transactionLater(std::move(published), [key](PreferencesSuite& inside, const PublishedPreferences& values) {
        if (!AccountConnectionRecord::writeLibrary(inside, key, *values.at(key)))
            throw std::runtime_error("the connection library could not be saved");
        for (const auto& [other, value] : values) {
            // An entry without a value means removal. Throwing on a refused write is what makes
            // the whole transaction fail.
            if (other != key && !(value ? inside.set(other, *value) : inside.remove(other)))
                throw std::runtime_error("a value stored with the connection library could not be saved");
        }
    });
}

}  // namespace tallimo
