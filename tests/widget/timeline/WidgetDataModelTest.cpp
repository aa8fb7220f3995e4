/*
 * Checks the path usage figures take from the app to a desktop widget: stored as single keys under
 * a prefix in a preferences suite, read back as a snapshot, and joined with the account library
 * and a widget's configuration to give the connections it shows. The tests built on the fixture
 * each get a fresh database file, so keys stored by one never reach another. They store or export
 * first and then load from the same suite with a fixed time, which makes expiry and dates
 * comparable. The others need no suite and cover notes, names, links and sample entries.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <latch>
#include <thread>

#include "core/fetch/WidgetSnapshotExport.h"
#include "core/platform/Preferences.h"
#include "core/platform/Text.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestEnvironment.h"
#include "widget/timeline/ConfigurationAppIntent.h"
#include "widget/timeline/UsageEntry.h"
#include "widget/timeline/UsageSnapshot.h"
#include "widget/timeline/WidgetConnectionEntity.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;

// Passed in wherever a time is needed, so that expiry and date checks do not depend on the real
// clock.
const Date kDataModelNow{800000000};

class SharedSuite : public ::testing::Test {
protected:
    // mkdtemp writes the folder's final name over the X's, so the pattern has to be a writable
    // array and not a pointer to a literal.
    void SetUp() override {
        char pattern[] = "/tmp/tallimo-widget-data-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        suite_ = PreferencesSuite::open((folder_ / "group.sqlite").string());
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests use
        // suite_ without checking it again.
        ASSERT_NE(suite_, nullptr);
    }
    void TearDown() override {
        // The suite lets go of its database file before the folder around it is deleted.
        suite_.reset();
        std::error_code error;
        // The overload with an error code does not throw for a failed removal, so a leftover
        // folder cannot fail a test that passed.
        fs::remove_all(folder_, error);
    }

    // Each call draws a new id, so records with equal names stay distinct. The provider is a raw
    // string and may name no known service, which several tests rely on.
    AccountConnectionRecord record(const char* provider, const char* name) {
        AccountConnectionRecord made;
        made.id = Uuid::random();
        made.providerRaw = provider;
        made.name = name;
        made.createdAt = Date{1000};
        return made;
    }
    // Replaces the whole value under the key: a shorter list removes the records it leaves out. A
    // failed ASSERT here marks the test as failed but returns only from this helper, not from the
    // test that called it.
    void storeLibrary(const std::vector<AccountConnectionRecord>& records, const std::string& key = kLocalLibraryKey) {
        ASSERT_TRUE(suite_->setData(key, *AccountConnectionRecord::encodeLibrary(records)));
    }

    testing::TestEnvironment environment_;  // keeps reload requests out of the user's folders
    fs::path folder_;
    std::shared_ptr<PreferencesSuite> suite_;
};

TEST_F(SharedSuite, snapshotKeysRoundTripAndReadAsTheyWereStored) {
    UsageSnapshot written;
    written.usedPercent = 41.5;
    written.sessionUsedPercent = 12;
    written.shortWindowSeconds = 18000;
    written.primaryWindowSeconds = 604800;
    written.apiUsedPercent = 3;
    written.fableUsedPercent = 46;
    written.botUsedPercent = 7;
    written.botResetAt = kDataModelNow.adding(60);
    written.resetAt = kDataModelNow.adding(3600.25);
    written.nearestResetAt = kDataModelNow.adding(120);
    // One credit ran out 5 seconds before the time of reading, one has 500 seconds left and one
    // has no date. A credit without a date does not expire, so two of the three survive the load.
    written.availableResetCredits =
        std::vector<WidgetResetCredit>{{kDataModelNow.adding(-5)}, {kDataModelNow.adding(500)}, {}};
    written.resetCredits = 3;
    written.updatedAt = kDataModelNow;
    // An empty value is still a value: it has to come back as present, while qoderUsage, which is
    // never set, has to come back absent.
    written.miniMaxUsage = MiniMaxUsage{};
    storeUsageSnapshot(suite_.get(), written, "connection.x.");

    auto read = loadUsageSnapshot(suite_.get(), "connection.x.", kDataModelNow);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->usedPercent, 41.5);
    EXPECT_EQ(read->sessionUsedPercent, 12);
    EXPECT_EQ(read->shortWindowSeconds, 18000);
    EXPECT_EQ(read->primaryWindowSeconds, 604800);
    EXPECT_EQ(read->apiUsedPercent, 3);
    EXPECT_EQ(read->fableUsedPercent, 46);
    EXPECT_EQ(read->botUsedPercent, 7);
    EXPECT_EQ(read->botResetAt, kDataModelNow.adding(60));
    // A date with a fraction can pick up a rounding error on its way through storage, so it is
    // compared to within a millisecond. The dates on whole seconds are compared exactly.
    EXPECT_NEAR(read->resetAt->secondsSinceReferenceDate, kDataModelNow.adding(3600.25).secondsSinceReferenceDate,
                1e-3);
    EXPECT_EQ(read->nearestResetAt, kDataModelNow.adding(120));
    EXPECT_EQ(read->updatedAt, kDataModelNow);
    EXPECT_TRUE(read->miniMaxUsage.has_value());
    EXPECT_FALSE(read->qoderUsage.has_value());
    // The expired credit is dropped and the count follows the list, not the stored 3.
    ASSERT_TRUE(read->availableResetCredits);
    EXPECT_EQ(read->availableResetCredits->size(), 2u);
    EXPECT_EQ(read->resetCredits, 2);

    // A later write without the optional values removes their keys.
    storeUsageSnapshot(suite_.get(), UsageSnapshot{}, "connection.x.");
    auto cleared = loadUsageSnapshot(suite_.get(), "connection.x.", kDataModelNow);
    // A default snapshot still carries its headline share, which is not optional, so it loads.
    // Only the optional fields are gone.
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(cleared->nearestResetAt || cleared->sessionUsedPercent || cleared->miniMaxUsage ||
                 cleared->availableResetCredits || cleared->updatedAt);
    EXPECT_EQ(cleared->resetCredits, 0);
}

// The app and the widget have separate snapshot types that meet in the stored keys. A key renamed
// on one side alone would still compile and would fail here. What the app calls lastUpdated is
// read back as updatedAt.
TEST_F(SharedSuite, whatTheAppExportsTheWidgetReads) {
    ConnectionUsageSnapshot exported;
    exported.usedPercent = 64;
    exported.sessionUsedPercent = 27;
    exported.fableUsedPercent = 46;
    exported.resetAt = kDataModelNow.adding(86400);
    exported.lastUpdated = kDataModelNow;
    auto connection = record("claude", "Work");
    connection.usesLegacyCredentials = true;
    ASSERT_TRUE(exportWidgetSnapshot(suite_.get(), exported, connection));

    const auto own = loadConnectionUsageSnapshot(suite_.get(), connection, kDataModelNow);
    EXPECT_EQ(own.usedPercent, 64);
    EXPECT_EQ(own.sessionUsedPercent, 27);
    EXPECT_EQ(own.resetAt, kDataModelNow.adding(86400));
    EXPECT_EQ(own.updatedAt, kDataModelNow);
    // Reads the same export by service, without the connection's id, as a widget set to a provider
    // does.
    auto legacy = loadProviderUsageSnapshot(suite_.get(), UsageProvider::claude, kDataModelNow);
    ASSERT_TRUE(legacy) << "Claude's single-account keys begin with \"claude.\"";
    EXPECT_EQ(legacy->fableUsedPercent, 46);
}

TEST_F(SharedSuite, oddStoredValuesReadAsAbsentFieldsNotAsFailures) {
    const std::string p = "connection.y.";
    EXPECT_FALSE(loadUsageSnapshot(suite_.get(), p, kDataModelNow)) << "nothing stored";
    suite_->setReal(p + "sessionUsedPercent", 5);
    // A snapshot exists only once its headline share is stored, under weeklyUsedPercent. Other
    // figures alone do not make one.
    EXPECT_FALSE(loadUsageSnapshot(suite_.get(), p, kDataModelNow)) << "no headline, no snapshot";
    suite_->setReal(p + "weeklyUsedPercent", 10);
    // Each of these is wrong in its own way: text where a number belongs, seconds that are not
    // whole, and damaged JSON. None is converted or rounded: "5" is not read as 5, nor 1.5 as 1 or
    // 2. Each costs its own field and leaves the rest of the snapshot readable.
    suite_->setString(p + "sessionUsedPercent", "5");
    suite_->setReal(p + "shortWindowSeconds", 1.5);
    suite_->setData(p + "qoderUsage", "{damaged");
    suite_->setInteger(p + "resetCreditCount", 2);
    auto read = loadUsageSnapshot(suite_.get(), p, kDataModelNow);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->usedPercent, 10);
    EXPECT_FALSE(read->sessionUsedPercent);
    EXPECT_FALSE(read->shortWindowSeconds);
    EXPECT_FALSE(read->qoderUsage);
    EXPECT_FALSE(read->availableResetCredits);
    EXPECT_EQ(read->resetCredits, 2) << "without a list the stored count stands";
    EXPECT_FALSE(loadUsageSnapshot(nullptr, p, kDataModelNow)) << "no suite";
    // This loader returns a snapshot in every case, so without a suite the answer is a default one
    // at 0, where loadUsageSnapshot returns nothing.
    EXPECT_EQ(loadConnectionUsageSnapshot(nullptr, record("codex", "x"), kDataModelNow).usedPercent, 0);
}

TEST_F(SharedSuite, aConnectionFallsBackToItsServicesKeysOnlyWhenItUsesThem) {
    UsageSnapshot legacy;
    legacy.usedPercent = 77;
    storeProviderUsageSnapshot(suite_.get(), legacy, UsageProvider::codex);
    EXPECT_TRUE(suite_->real("weeklyUsedPercent")) << "Codex's single-account keys are the bare names";

    auto own = record("codex", "Mine");
    // Nothing is stored under the connection's own keys, and without the legacy flag the 77 of its
    // service must not be shown as its own. The answer is the default 0.
    EXPECT_EQ(loadConnectionUsageSnapshot(suite_.get(), own, kDataModelNow).usedPercent, 0);
    own.usesLegacyCredentials = true;
    EXPECT_EQ(loadConnectionUsageSnapshot(suite_.get(), own, kDataModelNow).usedPercent, 77);
    // The flag alone is not enough: a provider that names no known service has no single-account
    // keys to fall back to.
    auto unknown = record("nonesuch", "x");
    unknown.usesLegacyCredentials = true;
    EXPECT_EQ(loadConnectionUsageSnapshot(suite_.get(), unknown, kDataModelNow).usedPercent, 0);

    recordFetchAttempt(suite_.get(), UsageProvider::claude, kDataModelNow, std::string("server(500)"));
    EXPECT_EQ(suite_->string("claude.lastFetchError"), "server(500)");
    // An attempt without an error removes the one recorded before, so the stored error belongs to
    // the latest attempt. The time moves on to this attempt and is kept as Unix seconds.
    recordFetchAttempt(suite_.get(), UsageProvider::claude, kDataModelNow.adding(60), std::nullopt);
    EXPECT_FALSE(suite_->string("claude.lastFetchError"));
    EXPECT_EQ(suite_->real("claude.lastFetchAttemptAt"), kDataModelNow.adding(60).unixSeconds());
}

TEST(UsageSnapshotNote, fableNoteShowsTheRemainingShareWithinZeroAndAHundred) {
    // The note shows 100 minus the used share, held between 0 and 100: 46 leaves 54, 130 would
    // leave -30 and shows 0, and -10 would leave 110 and shows 100. NaN reads as nothing left.
    // Without a share there is no note at all, which is not the same as 0%.
    struct Case {
        std::optional<double> used;
        std::optional<std::string> expected;
    } cases[] = {{std::nullopt, std::nullopt}, {46, "Fable 54% LEFT"},   {100, "Fable 0% LEFT"},
                 {130, "Fable 0% LEFT"},       {-10, "Fable 100% LEFT"}, {std::nan(""), "Fable 0% LEFT"}};
    for (const auto& c : cases) {
        UsageSnapshot snapshot;
        snapshot.fableUsedPercent = c.used;
        EXPECT_EQ(snapshot.fableRemainingNote("en_US"), c.expected);
    }
}

TEST_F(SharedSuite, connectionQueriesFollowTheLibraryAndSkipUnknownServices) {
    auto a = record("codex", "A");
    auto b = record("nonesuch", "B");
    auto c = record("claude", "C");
    auto d = record("kimi", "D");
    storeLibrary({a, b, c, d});
    int migrations = 0;
    // The query's callbacks capture these by reference, so flipping the flag changes what the same
    // query answers next.
    bool dHasCredentials = false;
    WidgetConnectionQuery query(
        suite_.get(), [&] { ++migrations; },
        [&](const AccountConnectionRecord& r) { return dHasCredentials && r.id == d.id; });
    const auto stored = query.storedConnections();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].name, "A");
    EXPECT_EQ(stored[1].provider, UsageProvider::claude);
    EXPECT_GE(migrations, 1) << "the migration runs before the library is read";

    // Asked for D, A and B, it returns A and then D: B is in the library, but its service is
    // unknown.
    const auto found = query.entities({d.id, a.id, b.id});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].id, a.id) << "library order, not the order asked";
    EXPECT_EQ(query.defaultResult()->id, a.id) << "nobody has credentials: the first";
    dHasCredentials = true;
    // D comes last in the library and still wins, because having credentials counts before library
    // order.
    EXPECT_EQ(query.defaultResult()->id, d.id);
    storeLibrary({});
    EXPECT_EQ(query.defaultResult(), std::nullopt);

    // The cloud library wins while one is active.
    suite_->setString(kActiveCloudAccountKey, "acct");
    storeLibrary({c}, "icloud.acct.connections");
    // The local library was emptied just above, so this one record can only come from the cloud
    // key, whose middle part is the active account.
    EXPECT_EQ(query.storedConnections().size(), 1u);
}

TEST(WidgetVocabulary, rawValuesLinksAndProviderQueryOrder) {
    // Raw values match exactly: letter case is not folded and spaces are not trimmed.
    EXPECT_EQ(usageProviderFromRaw("Codex"), std::nullopt);
    EXPECT_EQ(usageProviderFromRaw(" codex"), std::nullopt);
    EXPECT_EQ(usageProviderFromRaw("opencodego"), UsageProvider::opencodego);
    EXPECT_EQ(appURL(UsageProvider::opencodego), "tallimo://provider/opencodego");
    const auto id = *Uuid::parse("0a1b2c3d-0000-4000-8000-00000000abcd");
    // The id is parsed from lower case and written into the link in upper case, so code that
    // compares links as text must expect that form.
    EXPECT_EQ(connectionWidgetURL(id), "tallimo://connection/0A1B2C3D-0000-4000-8000-00000000ABCD");

    std::string kimiToken;
    WidgetProviderQuery query(
        [&](UsageProvider provider) { return provider == UsageProvider::kimi ? kimiToken : std::string(); });
    std::vector<std::string> names;
    for (const auto& entity : query.suggestedEntities()) names.push_back(entity.title());
    // No service has a token at this point, so the suggestions are not filtered by credentials.
    // Their order is fixed and part of what is checked.
    EXPECT_EQ(names, (std::vector<std::string>{"Codex", "Claude", "Grok", "Kimi", "Cursor", "GLM", "MiniMax", "Qoder",
                                               "OpenCode Go", "DeepSeek", "Muse Code", "Command Code", "Antigravity"}));
    // A token of nothing but white space counts as none, so the default stays with Codex, the
    // first in the list, and Kimi is shown as disabled.
    kimiToken = " \n";
    EXPECT_EQ(query.defaultResult().provider, UsageProvider::codex);
    EXPECT_EQ(WidgetProviderEntity{UsageProvider::kimi}.subtitle([&](auto) { return kimiToken; }), "Disabled");
    kimiToken = "token";
    EXPECT_EQ(query.defaultResult().provider, UsageProvider::kimi);
    // The unknown id is skipped without failing the other two.
    EXPECT_EQ(query.entities({"glm", "codex", "none"}).size(), 2u);
}

// Anything but the exact lower-case word falls back to remaining: a missing key, other letter
// case, or no suite at all.
TEST_F(SharedSuite, storedDisplayPreferenceIsUsedOnlyForExactlyUsed) {
    EXPECT_EQ(storedUsageDisplayPreference(suite_.get()), UsageDisplayPreference::remaining);
    for (const auto& [stored, expected] : std::vector<std::pair<std::string, UsageDisplayPreference>>{
             {"used", UsageDisplayPreference::used},
             {"USED", UsageDisplayPreference::remaining},
             {"remaining", UsageDisplayPreference::remaining}}) {
        suite_->setString(kUsageDisplayPreferenceKey, stored);
        EXPECT_EQ(storedUsageDisplayPreference(suite_.get()), expected) << stored;
    }
    EXPECT_EQ(storedUsageDisplayPreference(nullptr), UsageDisplayPreference::remaining);
}

TEST_F(SharedSuite, theLibraryIsDecodedOnceWhileItsValueStaysTheSame) {
    // A timeline looks its connections up one by one: each lookup decoding a library of thousands
    // cost the widget host seconds a request. The same whether the suite keeps the library or reads
    // it from the file on demand, as the widget host's does.
    for (const bool onDemand : {false, true}) {
        SCOPED_TRACE(onDemand ? "read on demand" : "kept");
        // The callback names the keys that are read from the file when asked for. It copies
        // onDemand because suite_ outlives the loop variable: it stays open until the next pass or
        // TearDown.
        suite_ = PreferencesSuite::open((folder_ / "group.sqlite").string(), {}, [onDemand](std::string_view key) {
            return onDemand && key == kLocalLibraryKey;
        });
        ASSERT_NE(suite_, nullptr);
        std::vector<AccountConnectionRecord> library;
        for (int i = 0; i < 2000; ++i) library.push_back(record("glm", ("L" + std::to_string(i)).c_str()));
        storeLibrary(library);
        // Comparing these shared pointers compares addresses, so equality means the very same
        // decoded object and not merely equal records. Holding first keeps that decode alive
        // through the checks that follow.
        const auto first = sharedWidgetLibrary(suite_.get());
        ASSERT_EQ(first->size(), 2000u);
        EXPECT_EQ(sharedWidgetLibrary(suite_.get()), first);
        // The last of 2000 records is found without a new decode, which the next line confirms.
        EXPECT_EQ(findConnectionRecord(suite_.get(), library[1999].id)->name, "L1999");
        EXPECT_EQ(sharedWidgetLibrary(suite_.get()), first);
        ConfigurationAppIntent nothing;
        EXPECT_EQ(nothing.resolvedConnections(suite_.get(), {}).size(), ConfigurationAppIntent::kMaximumConnections);
        EXPECT_EQ(sharedWidgetLibrary(suite_.get()), first);

        // A new value is decoded anew, the same bytes or not.
        storeLibrary(library);
        const auto second = sharedWidgetLibrary(suite_.get());
        // first is still held, so its address cannot have been used again: a different pointer
        // proves a new decode.
        EXPECT_NE(second, first);
        EXPECT_EQ(second->size(), 2000u);
        storeLibrary({library[5]});
        ASSERT_EQ(sharedWidgetLibrary(suite_.get())->size(), 1u);
        EXPECT_EQ(sharedWidgetLibrary(suite_.get())->front().name, "L5");

        // Widgets asking at once share one decode, never one each; and it goes with its last holder:
        // the suite keeps the bytes (or reads them again), and records kept beside them would be the
        // library twice.
        storeLibrary(library);
        // Sized before the threads start, so the references they take stay valid. Each thread
        // writes only its own element, which is why no lock is needed.
        std::vector<std::shared_ptr<const std::vector<AccountConnectionRecord>>> asked(4);
        {
            // The count has to equal the number of threads, or they would wait forever. The latch
            // is declared before the threads so that it outlives them: each jthread joins when the
            // block ends, and only then is asked read.
            std::latch together(static_cast<std::ptrdiff_t>(asked.size()));
            std::vector<std::jthread> widgets;
            for (auto& answer : asked) {
                widgets.emplace_back([&] {
                    together.arrive_and_wait();
                    answer = sharedWidgetLibrary(suite_.get());
                });
            }
        }
        for (const auto& answer : asked) EXPECT_EQ(answer, asked.front());
        EXPECT_EQ(asked.front()->size(), 2000u);
        // A weak pointer watches the decode without keeping it. Once asked is cleared, it expires
        // only if nothing else, a cache included, still owns the records.
        const std::weak_ptr<const std::vector<AccountConnectionRecord>> decoded = asked.front();
        asked.clear();
        EXPECT_TRUE(decoded.expired());
        EXPECT_NE(first, nullptr) << "an earlier value's decode stays with those who hold it";
    }
}

TEST_F(SharedSuite, resolvedConnectionsTable) {
    std::vector<AccountConnectionRecord> library;
    // Six records, two more than a widget shows, so that the cut to four can be seen.
    for (const char* name : {"L1", "L2", "L3", "L4", "L5", "L6"}) library.push_back(record("glm", name));
    // The result of fromRecord is dereferenced unchecked, so only records of a known service may
    // be passed in.
    auto entity = [](const AccountConnectionRecord& r) { return *WidgetConnectionEntity::fromRecord(r); };
    auto names = [](const std::vector<WidgetConnectionEntity>& list) {
        std::vector<std::string> out;
        for (const auto& e : list) out.push_back(e.name);
        return out;
    };

    storeLibrary(library);
    ConfigurationAppIntent nothing;
    EXPECT_EQ(names(nothing.resolvedConnections(suite_.get(), {})), (std::vector<std::string>{"L1", "L2", "L3", "L4"}));
    // No list and an empty list mean the same: the first four connections of the library.
    ConfigurationAppIntent empty;
    empty.connections = std::vector<WidgetConnectionEntity>{};
    EXPECT_EQ(names(empty.resolvedConnections(suite_.get(), {})), names(nothing.resolvedConnections(suite_.get(), {})));

    // The unknown record must not use up one of the four places. If the cut came before the
    // filter, only L1 to L3 would be left.
    auto unknownFirst = library;
    unknownFirst.insert(unknownFirst.begin(), record("nonesuch", "X"));
    storeLibrary(unknownFirst);
    EXPECT_EQ(names(nothing.resolvedConnections(suite_.get(), {})), (std::vector<std::string>{"L1", "L2", "L3", "L4"}));

    ConfigurationAppIntent twice;
    // The configured order is kept, not the library's, and a repeated connection counts once, at
    // its first place.
    twice.connections = std::vector<WidgetConnectionEntity>{entity(library[1]), entity(library[0]), entity(library[1])};
    EXPECT_EQ(names(twice.resolvedConnections(suite_.get(), {})), (std::vector<std::string>{"L2", "L1"}));

    ConfigurationAppIntent five;
    five.connections = std::vector<WidgetConnectionEntity>{};
    // Configures L6 down to L2. The cut to four keeps the first ones, so L2 is dropped.
    for (int i = 5; i >= 1; --i) five.connections->push_back(entity(library[i]));
    EXPECT_EQ(names(five.resolvedConnections(suite_.get(), {})), (std::vector<std::string>{"L6", "L5", "L4", "L3"}));

    // Deleted from the library: still shown with its configured fields.
    auto gone = record("claude", "Gone");
    ConfigurationAppIntent deleted;
    deleted.connections = std::vector<WidgetConnectionEntity>{entity(gone)};
    EXPECT_EQ(names(deleted.resolvedConnections(suite_.get(), {})), (std::vector<std::string>{"Gone"}));

    // Its stored record now names an unknown service: dropped, and no fallback to the library.
    auto changed = library[2];
    changed.providerRaw = "nonesuch";
    storeLibrary({changed});
    ConfigurationAppIntent stale;
    stale.connections = std::vector<WidgetConnectionEntity>{entity(library[2])};
    EXPECT_TRUE(stale.resolvedConnections(suite_.get(), {}).empty());

    // The configuration survives the trip through a placed widget's stored values.
    const auto values = twice.toValues();
    const auto restored = ConfigurationAppIntent::fromValues(WidgetConfigurationValues::fromJson(values.toJson()));
    // The repeated connection is still in the restored list: duplicates are dropped when
    // connections are resolved, not when the configuration is stored.
    EXPECT_EQ(restored.connections, twice.connections);
    EXPECT_EQ(ConfigurationAppIntent{}.appearance, WidgetColorScheme::system);
}

TEST(UsageEntrySamples, fillEveryFamilyWithFixedUsageDatedFromNow) {
    testing::FakeClock clock(kDataModelNow);
    const auto small = UsageEntry::sample(WidgetFamily::systemSmall, WidgetColorScheme::dark,
                                          UsageDisplayPreference::remaining, clock);
    ASSERT_EQ(small.items.size(), 1u);
    // A reference into small, which lives to the end of the test and is compared there with a
    // later sample.
    const auto& codex = small.items[0];
    EXPECT_EQ(small.colorScheme, WidgetColorScheme::dark);
    EXPECT_EQ(small.highlightMetric, UsageDisplayPreference::remaining);
    EXPECT_EQ(codex.provider, UsageProvider::codex);
    EXPECT_EQ(codex.name, "Codex");
    EXPECT_TRUE(codex.hasToken);
    EXPECT_EQ(codex.appURL, "tallimo://provider/codex");
    EXPECT_EQ(codex.snapshot.usedPercent, 38);
    EXPECT_EQ(codex.snapshot.sessionUsedPercent, 62);
    EXPECT_EQ(codex.snapshot.resetCredits, 2);
    ASSERT_TRUE(codex.snapshot.availableResetCredits);
    // The two credits run out 5 and 12 days after the clock's time (432000 and 1036800 seconds),
    // so a sample never shows an expired one.
    EXPECT_EQ(codex.snapshot.availableResetCredits->at(0).expiresAt, kDataModelNow.adding(432000));
    EXPECT_EQ(codex.snapshot.availableResetCredits->at(1).expiresAt, kDataModelNow.adding(1036800));

    // The number of items does not simply grow with the size: the large family shows three, the
    // medium and extra large four.
    struct Case {
        WidgetFamily family;
        std::vector<UsageProvider> providers;
    } cases[] = {
        {WidgetFamily::systemMedium,
         {UsageProvider::claude, UsageProvider::cursor, UsageProvider::glm, UsageProvider::kimi}},
        {WidgetFamily::systemLarge, {UsageProvider::claude, UsageProvider::cursor, UsageProvider::glm}},
        {WidgetFamily::systemExtraLarge,
         {UsageProvider::claude, UsageProvider::cursor, UsageProvider::glm, UsageProvider::kimi}},
    };
    for (const auto& c : cases) {
        const auto entry = UsageEntry::sample(c.family, WidgetColorScheme::system, UsageDisplayPreference::used, clock);
        std::vector<UsageProvider> providers;
        for (const auto& item : entry.items) {
            providers.push_back(item.provider);
            EXPECT_EQ(item.snapshot.resetAt, kDataModelNow.adding(259200));
            EXPECT_TRUE(item.appURL.has_value());
        }
        EXPECT_EQ(providers, c.providers);
    }
    const auto large =
        UsageEntry::sample(WidgetFamily::systemLarge, WidgetColorScheme::system, UsageDisplayPreference::used, clock);
    EXPECT_EQ(large.items[0].snapshot.fableUsedPercent, 46);
    // The second item is Cursor, whose sample has a bot reset two hours ahead but no nearest
    // reset.
    EXPECT_FALSE(large.items[1].snapshot.nearestResetAt);
    EXPECT_EQ(large.items[1].snapshot.botResetAt, kDataModelNow.adding(7200));
    const auto kimi = UsageEntry::providerSample(UsageProvider::kimi, WidgetColorScheme::system, clock);
    // Windows are given in seconds: 5 hours for the short one and 7 days for the primary one.
    EXPECT_EQ(kimi.items[0].snapshot.shortWindowSeconds, 18000);
    EXPECT_EQ(kimi.items[0].snapshot.primaryWindowSeconds, 604800);

    // Asked again a minute later: new ids, dates a minute later, the rest the same.
    clock.advance(60);
    const auto again = UsageEntry::sample(WidgetFamily::systemSmall, WidgetColorScheme::dark,
                                          UsageDisplayPreference::remaining, clock);
    EXPECT_NE(again.items[0].id, codex.id);
    EXPECT_EQ(again.items[0].snapshot.resetAt, codex.snapshot.resetAt->adding(60));
    EXPECT_EQ(again.items[0].snapshot.usedPercent, codex.snapshot.usedPercent);
}

}  // namespace
}  // namespace tallimo
