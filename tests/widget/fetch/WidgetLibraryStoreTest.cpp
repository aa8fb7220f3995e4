#include "widget/fetch/WidgetLibraryStore.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/platform/Container.h"
#include "core/platform/Preferences.h"
#include "core/services/providers/KeychainStore.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using Records = std::vector<AccountConnectionRecord>;

AccountConnectionRecord connection(const std::string& provider, const std::string& name, bool legacy = false) {
    return AccountConnectionRecord{Uuid::random(), provider, name, Date{1}, legacy};
}

// The widget host's store of the migrated library writes a first library only, with the flag in the
// same write: a library that is there, readable or not, stays as it is, and the flag is stored only
// where the library stored then holds what it stands for.
TEST(WidgetLibraryStore, StoresTheMigratedLibraryOnlyWhereNoneIsStoredAndTheFlagOnlyWithIt) {
    testing::TestEnvironment env;
    const Records migrated = {connection("codex", "Codex", true)};
    const Records two = {connection("claude", "Work"), connection("grok", "Home")};
    const Records holdingCodex = {connection("claude", "Work"), connection("codex", "Codex", true)};
    const struct {
        const char* name;
        std::optional<std::string> stored;
        Records records;
        // What the library holds afterwards (the stored bytes when nothing), and the flag.
        std::optional<Records> library;
        bool flag;
    } cases[] = {
        {"nothing stored", std::nullopt, migrated, migrated, true},
        {"an empty list", "[]", migrated, migrated, true},
        {"nothing migrated", *AccountConnectionRecord::encodeLibrary(two), {}, std::nullopt, true},
        // Left to the application, which takes them into the library it read.
        {"a library of two", *AccountConnectionRecord::encodeLibrary(two), migrated, std::nullopt, false},
        // An earlier version stored them but not the flag.
        {"a library that holds the legacy connection", *AccountConnectionRecord::encodeLibrary(holdingCodex), migrated,
         std::nullopt, true},
        {"bytes that do not decode", "[{", migrated, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto suite = PreferencesSuite::shared();
        suite->remove(AccountConnectionRecord::kLegacyMigrationFlagKey);
        if (c.stored)
            suite->setData(kLocalLibraryKey, *c.stored);
        else
            suite->remove(kLocalLibraryKey);
        WidgetLibraryStore::storeMigrated(*suite, c.records);
        suite->flush();
        const auto fresh =
            PreferencesSuite::open((*Container::appGroupFolder() / "group.org.pelmark.tallimo.sqlite").string());
        ASSERT_TRUE(fresh);
        const auto bytes = fresh->data(kLocalLibraryKey);
        if (c.library) {
            ASSERT_TRUE(bytes);
            EXPECT_EQ(AccountConnectionRecord::decodeLibrary(*bytes), c.library);
        } else {
            EXPECT_EQ(bytes, c.stored);
        }
        EXPECT_EQ(fresh->boolean(AccountConnectionRecord::kLegacyMigrationFlagKey).value_or(false), c.flag);
    }

    // While sync stores the active library, only the application makes the cloud copies and their
    // rows: the widget host stores nothing, and the application migrates at its next start.
    const auto suite = PreferencesSuite::shared();
    suite->remove(AccountConnectionRecord::kLegacyMigrationFlagKey);
    suite->setString(kActiveCloudAccountKey, "acct");
    WidgetLibraryStore::storeMigrated(*suite, migrated);
    suite->flush();
    EXPECT_FALSE(suite->value("icloud.acct.connections"));
    EXPECT_FALSE(suite->boolean(AccountConnectionRecord::kLegacyMigrationFlagKey));
}

}  // namespace
}  // namespace tallimo
