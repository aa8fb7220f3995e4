#pragma once
// A connection library stored as the fixture of a test or a benchmark, before the code under test
// reads it: the application itself stores its library only through its stores (the catalog's and
// the sync's), and the widget host only through its migration's, where none is stored.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/Preferences.h"
#include "core/services/credentials/AccountConnectionRecord.h"

namespace tallimo::testing {

/// Replaces the active library of the shared suite (its key chosen now), keeping stored bytes that
/// do not decode aside as the application's stores do. Published at once, stored behind when the
/// suite writes behind. Writes nothing when encoding fails or the suite cannot be opened.
inline void storeLibrary(const std::vector<AccountConnectionRecord>& records) {
    auto bytes = AccountConnectionRecord::encodeLibrary(records);
    if (!bytes) return;
    const auto suite = PreferencesSuite::shared();
    if (!suite) return;
    const std::string key = AccountConnectionRecord::libraryDefaultsKey();
    PublishedPreferences published;
    published.emplace(key, PreferenceValue{PreferenceValue::Data{std::move(*bytes)}});
    suite->transactionLater(std::move(published), [key](PreferencesSuite& inside, const PublishedPreferences& values) {
        if (!AccountConnectionRecord::writeLibrary(inside, key, *values.at(key)))
            throw std::runtime_error("the library fixture could not be stored");
    });
}

}  // namespace tallimo::testing
