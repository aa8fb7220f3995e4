/*
 * Checks how a usage snapshot becomes widget preference keys, and how the app's refresh schedule
 * is stored and read back. The fixture opens the shared suite within a test environment; tests
 * export into it, then read the same suite by key prefix to see what was written, kept or removed.
 * Several tests export twice on purpose, because leftovers of the first export are what the
 * removal and rollback checks look for. One test also opens the suite's SQLite file directly to
 * make a write fail partway.
 */
#include "core/fetch/WidgetSnapshotExport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <limits>
#include <map>

#include "core/platform/Container.h"
#include "core/platform/Preferences.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

constexpr const char* kId = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
// The id above is in capitals while the expected keys are in lower case, so these tests also pin
// the lowercasing done when the prefix is built.
const std::string kConnectionPrefix = "connection.e621e1f8-c36c-495a-93fc-0c247a3e6e5f.";

// Keys whose values are encoded records. A record added to the export belongs here too, or the
// removal test would not notice it being left behind.
const char* const kRecordKeys[] = {"openCodeGoUsage", "commandCodeUsage", "antigravityUsage",
                                   "deepSeekBalance", "miniMaxUsage",     "qoderUsage"};

// The id is the same for each connection, so the cases share kConnectionPrefix. What varies is
// what decides the key prefixes and whether a reset credit list is written.
AccountConnectionRecord connection(const std::string& providerRaw, bool legacy = false,
                                   std::optional<std::string> cloudAccount = std::nullopt) {
    AccountConnectionRecord record;
    record.id = *Uuid::parse(kId);
    record.providerRaw = providerRaw;
    record.name = "Work";
    record.usesLegacyCredentials = legacy;
    record.cloudAccount = std::move(cloudAccount);
    return record;
}

// Without an expiry the credit still counts as an entry: it is exported as an empty object, not
// dropped.
ResetCredit credit(std::optional<Date> expiresAt) {
    ResetCredit result;
    result.id = "card";
    result.expiresAt = expiresAt;
    return result;
}

// Every exported field present, with values that differ from the snapshot's unexported twins so a
// mix-up of the two shows.
ConnectionUsageSnapshot fullSnapshot() {
    ConnectionUsageSnapshot s;
    s.lastUpdated = Date::fromUnix(1750000000.25);
    // This is the value exported under the key weeklyUsedPercent. The snapshot's own
    // weeklyUsedPercent (99) and monthlyUsedPercent (98) are the unexported ones, so finding
    // either in the suite means the wrong field was read.
    s.usedPercent = 42.5;
    s.weeklyUsedPercent = 99;
    s.sessionUsedPercent = 12.25;
    s.shortWindowSeconds = 18000;
    s.primaryWindowSeconds = 604800;
    s.apiUsedPercent = 7;
    s.fableUsedPercent = 8.5;
    s.botUsedPercent = 33;
    s.botResetAt = Date::fromUnix(1750003600);
    s.monthlyUsedPercent = 98;
    s.resetAt = Date::fromUnix(1750100000);
    // The fractions used for dates and percentages are halves and quarters, which a double holds
    // exactly, so the tests can compare with plain equality.
    s.nearestResetAt = Date::fromUnix(1750010000.5);
    // The count is exported from this field and not from the length of the list below:
    // resetCreditCount must be 3 although two credits follow.
    s.resetCredits = 3;
    s.availableResetCredits = {credit(Date{780000000.5}), credit(std::nullopt)};
    s.openCodeGoUsage = OpenCodeGoUsage{{{OpenCodeGoWindowKind::weekly, 40, Date{770000000}}}};
    CommandCodeUsage commandCode;
    commandCode.windows = {{CommandCodeWindowKind::monthly, 55, std::nullopt}};
    commandCode.planName = "Pro";
    commandCode.monthlyCreditsRemaining = 12;
    s.commandCodeUsage = commandCode;
    AntigravityUsage antigravity;
    antigravity.windows = {{AntigravityWindowKind::geminiWeekly, 20, Date{770000001}}};
    s.antigravityUsage = antigravity;
    // Decimal amounts that a double would round.
    s.deepSeekBalance = DeepSeekBalance{"CNY", *Decimal::fromPlainText("12345678901234567.89"),
                                        *Decimal::fromPlainText("0.10"), *Decimal::fromPlainText("3"), true};
    s.miniMaxUsage = MiniMaxUsage{"Plus", MiniMaxUsageWindow{10, Date{770000002}}, std::nullopt, false};
    QoderUsage qoder;
    qoder.userID = "u1";
    qoder.plan = "pro";
    qoder.usedPercent = 61;
    qoder.quotas = {QoderQuota{QoderQuota::Kind::plan, 61, 100, 39, 61}};
    s.qoderUsage = qoder;
    return s;
}

class WidgetSnapshotExportTest : public ::testing::Test {
protected:
    // Members are initialised in the order declared, so the environment is in place before the
    // shared suite is opened. Swapping the two would open the suite first.
    testing::TestEnvironment environment;
    std::shared_ptr<PreferencesSuite> suite = PreferencesSuite::shared();

    void SetUp() override { ASSERT_TRUE(suite); }

    // Returns the matching entries with the prefix cut off, so one table of short names serves any
    // prefix. An empty prefix matches every key in the suite. The value can be dereferenced
    // because its key was just listed.
    std::map<std::string, PreferenceValue> storedUnder(const std::string& prefix) const {
        std::map<std::string, PreferenceValue> values;
        for (const auto& key : suite->keys()) {
            if (key.starts_with(prefix)) values.emplace(key.substr(prefix.size()), *suite->value(key));
        }
        return values;
    }

    // A file at this path stands for a pending reload request, so its absence shows that none was
    // made.
    std::filesystem::path reloadRequest() const {
        return *Container::appGroupFolder() / "widget-reload" / "weeklyUsage";
    }
};

// The parameter type picks the kind of number: real(33) holds a double although the literal is an
// int, and integer(3) holds a 64-bit integer.
PreferenceValue real(double value) { return PreferenceValue{value}; }
PreferenceValue integer(std::int64_t value) { return PreferenceValue{value}; }

TEST_F(WidgetSnapshotExportTest, WritesEveryKeyOfAFullSnapshotAndLeavesTheReloadToTheCaller) {
    const auto snapshot = fullSnapshot();
    EXPECT_TRUE(exportWidgetSnapshot(suite.get(), snapshot, connection("codex")));

    const auto stored = storedUnder(kConnectionPrefix);
    // 19 is the 12 numbers below, the 6 records and the reset credit list. The exact count also
    // catches a key written that no line here checks.
    EXPECT_EQ(stored.size(), 19u);
    // Plain numbers: main percentage, dates as seconds since 1970, window lengths as integers.
    const std::map<std::string, PreferenceValue> numbers = {
        {"weeklyUsedPercent", real(42.5)},
        {"botUsedPercent", real(33)},
        {"botResetAt", real(1750003600)},
        {"shortWindowSeconds", integer(18000)},
        {"primaryWindowSeconds", integer(604800)},
        {"sessionUsedPercent", real(12.25)},
        {"apiUsedPercent", real(7)},
        {"fableUsedPercent", real(8.5)},
        {"weeklyResetAt", real(1750100000)},
        {"nearestResetAt", real(1750010000.5)},
        {"resetCreditCount", integer(3)},
        {"usageUpdatedAt", real(1750000000.25)},
    };
    // The ASSERT comes first because at() throws on a missing key, which would hide the name of
    // the key that was lost.
    for (const auto& [name, value] : numbers) {
        ASSERT_TRUE(stored.contains(name)) << name;
        EXPECT_EQ(stored.at(name), value) << name;
    }

    // The records read back to the snapshot's own values (DeepSeek's amounts digit for digit).
    EXPECT_EQ(OpenCodeGoUsage::decoded(*suite->data(kConnectionPrefix + "openCodeGoUsage")), snapshot.openCodeGoUsage);
    EXPECT_EQ(CommandCodeUsage::decoded(*suite->data(kConnectionPrefix + "commandCodeUsage")),
              snapshot.commandCodeUsage);
    EXPECT_EQ(AntigravityUsage::decoded(*suite->data(kConnectionPrefix + "antigravityUsage")),
              snapshot.antigravityUsage);
    // Near 1.2e16 neighbouring doubles are 2 apart, so passing the balance through a double would
    // lose its .89. Comparing the stored bytes as well as the decoded value pins the encoding
    // itself.
    EXPECT_EQ(*suite->data(kConnectionPrefix + "deepSeekBalance"), snapshot.deepSeekBalance->encoded());
    EXPECT_EQ(DeepSeekBalance::decoded(*suite->data(kConnectionPrefix + "deepSeekBalance")), snapshot.deepSeekBalance);
    EXPECT_EQ(MiniMaxUsage::decoded(*suite->data(kConnectionPrefix + "miniMaxUsage")), snapshot.miniMaxUsage);
    EXPECT_EQ(QoderUsage::decoded(*suite->data(kConnectionPrefix + "qoderUsage")), snapshot.qoderUsage);
    // Reset credits keep only their expiry, in the snapshot's order.
    EXPECT_EQ(suite->data(kConnectionPrefix + "resetCreditDetails"), R"([{"expiresAt":780000000.5},{}])");

    // The catalog asks once its whole refresh has landed; one export alone would wake the host
    // while the others are still on their way.
    EXPECT_FALSE(std::filesystem::exists(reloadRequest()));
}

TEST_F(WidgetSnapshotExportTest, AbsentValuesRemoveTheirKeysButKeepTheUpdateTime) {
    // This export fills all 19 keys, so the next one has something to remove.
    ASSERT_TRUE(exportWidgetSnapshot(suite.get(), fullSnapshot(), connection("codex")));
    ConnectionUsageSnapshot empty;  // nothing known, no update time
    EXPECT_TRUE(exportWidgetSnapshot(suite.get(), empty, connection("codex")));

    const std::map<std::string, PreferenceValue> expected = {
        {"weeklyUsedPercent", real(0)},
        {"resetCreditCount", integer(0)},
        {"resetCreditDetails", PreferenceValue{PreferenceValue::Data{"[]"}}},
        {"usageUpdatedAt", real(1750000000.25)},  // the previous export's time stays
    };
    // Comparing the whole map shows that the other 15 keys are gone, not just that these four are
    // right. The percentage and the count have no absent state and fall to 0, and a codex
    // connection keeps its list as an empty array.
    EXPECT_EQ(storedUnder(kConnectionPrefix), expected);
}

TEST_F(WidgetSnapshotExportTest, OnlyCodexAndGrokCarryAResetCreditList) {
    struct Case {
        const char* provider;
        bool hasList;
    };
    // The match on the provider is case-sensitive: "Codex" gets no list.
    for (const auto& c : {Case{"codex", true}, Case{"grok", true}, Case{"claude", false}, Case{"deepseek", false},
                          Case{"Codex", false}}) {
        // The seeded value differs from both outcomes, so the check can tell a rewritten list
        // ("[]") from a removed one and from one left untouched.
        suite->setData(kConnectionPrefix + "resetCreditDetails", "[{}]");
        ASSERT_TRUE(exportWidgetSnapshot(suite.get(), ConnectionUsageSnapshot{}, connection(c.provider)));
        EXPECT_EQ(suite->data(kConnectionPrefix + "resetCreditDetails"),
                  c.hasList ? std::optional<std::string>("[]") : std::nullopt)
            << c.provider;
    }
}

TEST_F(WidgetSnapshotExportTest, ADeepSeekSnapshotRemovesTheOtherRecords) {
    // The records follow the snapshot and not the provider: a deepseek connection given a full
    // snapshot writes all six, which leaves five for the second export to remove.
    ASSERT_TRUE(exportWidgetSnapshot(suite.get(), fullSnapshot(), connection("deepseek")));
    ConnectionUsageSnapshot deepSeekOnly;
    deepSeekOnly.deepSeekBalance = fullSnapshot().deepSeekBalance;
    ASSERT_TRUE(exportWidgetSnapshot(suite.get(), deepSeekOnly, connection("deepseek")));
    for (const char* key : kRecordKeys) {
        EXPECT_EQ(suite->value(kConnectionPrefix + key).has_value(), std::string(key) == "deepSeekBalance") << key;
    }
}

TEST_F(WidgetSnapshotExportTest, PrefixesFollowTheConnection) {
    struct Case {
        const char* name;
        AccountConnectionRecord record;
        std::vector<std::string> prefixes;
    };
    // A cloud account goes in front of the usual connection prefix, so the same connection id
    // under another account gets keys of its own.
    const std::string cloudPrefix = "icloud.team-7." + kConnectionPrefix;
    const Case cases[] = {
        {"own credentials", connection("grok"), {kConnectionPrefix}},
        {"legacy codex also writes bare keys", connection("codex", true), {kConnectionPrefix, ""}},
        {"legacy grok also writes under its service", connection("grok", true), {kConnectionPrefix, "grok."}},
        {"cloud connection", connection("claude", false, "team-7"), {cloudPrefix}},
    };
    for (const auto& c : cases) {
        // Keys of the previous case would otherwise add to the total counted below.
        for (const auto& key : suite->keys()) suite->remove(key);
        ASSERT_TRUE(exportWidgetSnapshot(suite.get(), fullSnapshot(), c.record)) << c.name;
        std::size_t keysWritten = 0;
        for (const auto& prefix : c.prefixes) {
            EXPECT_EQ(suite->real(prefix + "weeklyUsedPercent"), 42.5) << c.name << " " << prefix;
            EXPECT_EQ(suite->real(prefix + "usageUpdatedAt"), 1750000000.25) << c.name << " " << prefix;
            EXPECT_EQ(suite->data(prefix + "resetCreditDetails").has_value(), c.record.providerRaw != "claude")
                << c.name << " " << prefix;
            // Claude has no reset credit list, hence one key fewer. Legacy codex comes to 2 × 19 =
            // 38 keys, the cloud claude connection to 18.
            keysWritten += c.record.providerRaw == "claude" ? 18 : 19;
        }
        // The total proves that nothing was written outside the listed prefixes, such as a bare
        // copy for a connection with its own credentials.
        EXPECT_EQ(suite->keys().size(), keysWritten) << c.name;
    }
}

TEST_F(WidgetSnapshotExportTest, WithoutASuiteNothingIsWritten) {
    // A null suite is reported as failure; the export must not fall back to the shared suite,
    // which the next line confirms is still empty.
    EXPECT_FALSE(exportWidgetSnapshot(nullptr, fullSnapshot(), connection("codex")));
    EXPECT_TRUE(suite->keys().empty());
}

// The schedule the widget judges an export's age by: the interval stays, the start of a refresh
// only while it is under way; a value that is no number reads as absent.
TEST_F(WidgetSnapshotExportTest, TheAppsRefreshScheduleReadsBackAsWritten) {
    // Reading accepts a null suite and an empty one alike, and both give absent values.
    EXPECT_FALSE(readAppRefreshSchedule(nullptr).intervalSeconds);
    EXPECT_FALSE(readAppRefreshSchedule(suite.get()).refreshStartedAt);

    ASSERT_TRUE(writeAppRefreshStarted(*suite, Date::fromUnix(1750000000), 900));
    auto schedule = readAppRefreshSchedule(suite.get());
    EXPECT_EQ(schedule.intervalSeconds, 900);
    EXPECT_EQ(schedule.refreshStartedAt, Date::fromUnix(1750000000));

    ASSERT_TRUE(writeAppRefreshEnded(*suite));
    schedule = readAppRefreshSchedule(suite.get());
    EXPECT_EQ(schedule.intervalSeconds, 900);
    EXPECT_FALSE(schedule.refreshStartedAt);

    // A refresh started without an interval leaves the stored one alone, so the 900 of the first
    // start is still read.
    ASSERT_TRUE(writeAppRefreshStarted(*suite, Date::fromUnix(1750000300), std::nullopt));
    EXPECT_EQ(readAppRefreshSchedule(suite.get()).intervalSeconds, 900);
    ASSERT_TRUE(suite->setReal(kAppRefreshIntervalKey, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(readAppRefreshSchedule(suite.get()).intervalSeconds);
}

// A write the database refuses halfway through rolls back the keys written before it, so the
// widget keeps the previous export whole instead of a mix of two.
TEST_F(WidgetSnapshotExportTest, ARefusedWriteLeavesThePreviousExportWhole) {
    auto first = fullSnapshot();
    ASSERT_TRUE(exportWidgetSnapshot(suite.get(), first, connection("codex", true)));
    const auto before = suite->keys().size();
    // Taken before the failing export so that values can be compared, not just the number of keys.
    const auto previousConnectionKeys = storedUnder(kConnectionPrefix);

    // The suite is a plain SQLite file; a trigger makes the legacy copy's last key fail to write.
    const auto file = *Container::appGroupFolder() / "group.org.pelmark.tallimo.sqlite";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // The trigger compares the whole key, so the connection's prefixed copy passes and only the
    // bare legacy copy is refused. ABORT undoes just the failing statement and keeps earlier ones
    // of the same transaction, so restoring the rest depends on the exporter rolling back.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse BEFORE INSERT ON preferences WHEN NEW.key = 'usageUpdatedAt' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);

    auto second = fullSnapshot();
    second.usedPercent = 77;
    // The second snapshot changes some values and drops this one, so a rollback has to undo a
    // removal as well as overwrites.
    second.sessionUsedPercent.reset();
    second.lastUpdated = Date::fromUnix(1760000000);
    EXPECT_FALSE(exportWidgetSnapshot(suite.get(), second, connection("codex", true)));
    // The connection's keys had been accepted before the refusal; they are unchanged only if both
    // copies share one transaction.
    EXPECT_EQ(storedUnder(kConnectionPrefix), previousConnectionKeys);
    EXPECT_EQ(suite->real("weeklyUsedPercent"), 42.5);
    EXPECT_EQ(suite->keys().size(), before);

    // The same refusal through a single write.
    EXPECT_FALSE(writeWidgetSnapshot(*suite, second, "", std::nullopt));
    EXPECT_EQ(suite->real("weeklyUsedPercent"), 42.5);

    ASSERT_EQ(sqlite3_exec(db, "DROP TRIGGER refuse", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // With the trigger gone the same export goes through, so the failure above came from the
    // refusal, and the failed attempt left the suite usable.
    EXPECT_TRUE(exportWidgetSnapshot(suite.get(), second, connection("codex", true)));
    EXPECT_EQ(suite->real("weeklyUsedPercent"), 77);
    EXPECT_EQ(suite->value("sessionUsedPercent"), std::nullopt);
}

TEST(WidgetSnapshotExport, LegacyPrefixAndResetCreditList) {
    // Codex is the special case with bare keys; the other two providers use their name and a dot.
    EXPECT_EQ(legacyWidgetKeyPrefix("codex"), "");
    EXPECT_EQ(legacyWidgetKeyPrefix("grok"), "grok.");
    EXPECT_EQ(legacyWidgetKeyPrefix("claude"), "claude.");

    const auto snapshot = fullSnapshot();
    EXPECT_EQ(widgetResetCredits(snapshot, "grok"),
              (std::vector<WidgetResetCredit>{WidgetResetCredit{Date{780000000.5}}, WidgetResetCredit{}}));
    // The snapshot does hold credits, yet the result is nullopt: "no list for this provider" is
    // kept apart from an empty list.
    EXPECT_EQ(widgetResetCredits(snapshot, "kimi"), std::nullopt);
}

}  // namespace
}  // namespace tallimo
