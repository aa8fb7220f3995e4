#include "widget/fetch/WidgetLibraryStore.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "core/platform/Logger.h"

namespace tallimo {

namespace {

const Logger& storeLog() {
    static const Logger log("ConnectionLibrary");
    return log;
}

// Thrown inside the write so that a refused value rolls the library and the flag back together.
struct StoreRefused {};

// Whether `library` has a connection reading the single-account item of each of `migrated`.
bool holdsEach(const std::vector<AccountConnectionRecord>& library,
               const std::vector<AccountConnectionRecord>& migrated) {
    return std::all_of(migrated.begin(), migrated.end(), [&](const AccountConnectionRecord& record) {
        return std::any_of(library.begin(), library.end(),
                           [&](const AccountConnectionRecord& r) { return r.readsLegacyItemOf(record.providerRaw); });
    });
}

}  // namespace

void WidgetLibraryStore::storeMigrated(PreferencesSuite& suite, const std::vector<AccountConnectionRecord>& records) {
    auto bytes = AccountConnectionRecord::encodeLibrary(records);
    if (!bytes) return;
    // A synced library holds cloud copies with their sync rows, which only the application's sync
    // makes: the application migrates them at its next start.
    const bool synced = AccountConnectionRecord::activeCloudAccount().has_value();
    if (synced && !records.empty()) return;
    // Nothing is published: the check inside reads what is stored (and what was published before),
    // never these records themselves.
    suite.transactionLater({}, [key = AccountConnectionRecord::libraryDefaultsKey(), records,
                                bytes = std::move(*bytes)](PreferencesSuite& inside, const PublishedPreferences&) {
        const auto held = inside.sharedData(key);
        const auto library = held ? AccountConnectionRecord::decodeLibrary(*held)
                                  : std::optional<std::vector<AccountConnectionRecord>>(std::in_place);
        // Unreadable bytes are not an empty library.
        if (!library) return;
        if (library->empty()) {
            if (!records.empty() && !inside.setData(key, bytes)) throw StoreRefused{};
        } else if (!holdsEach(*library, records)) {
            return;
        }
        if (!inside.setBoolean(AccountConnectionRecord::kLegacyMigrationFlagKey, true)) {
            storeLog().error("The migrated connection library could not be saved");
            throw StoreRefused{};
        }
    });
}

}  // namespace tallimo
