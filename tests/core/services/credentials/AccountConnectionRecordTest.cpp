/*
 * Checks how account connection records turn into JSON and back, how a library of them is stored
 * in the shared preferences suite, and which keys and names are derived from a record. The
 * fixture-based tests save through `testing::storeLibrary`, then read back with `loadLibrary`,
 * which turns trouble into an empty list, or `readLibrary`, which keeps trouble apart from
 * emptiness. What they share is the preferences suite: the value stored under
 * `icloud.activeAccount` decides which library key a save goes to, so tests set it before saving.
 * The plain `TEST` cases work on values alone, apart from the display names, which set up an
 * environment of their own.
 */
#include "core/services/credentials/AccountConnectionRecord.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/platform/Container.h"
#include "core/platform/Preferences.h"
#include "tests/support/LibraryFixture.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WriteAheadLog.h"

namespace tallimo {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Records = std::vector<AccountConnectionRecord>;

constexpr const char* kIdText = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// The parse result is dereferenced without a check, so the text passed in has to be a valid UUID
// literal.
Uuid uuid(const char* text) { return *Uuid::parse(text); }

// Each call draws a new random id, so two records built from the same arguments compare unequal; a
// test that needs equal records has to copy one. The quarter second in the date has an exact
// binary form, which keeps equality after a JSON round trip free of rounding questions.
AccountConnectionRecord record(std::string provider, std::string name) {
    AccountConnectionRecord r;
    r.id = Uuid::random();
    r.providerRaw = std::move(provider);
    r.name = std::move(name);
    r.createdAt = Date{700000000.25};
    return r;
}

// GoogleTest's fatal `ASSERT_` macros cannot be used in a function that returns a value, so a
// suite that does not open is recorded as a failure here and the null pointer still goes back to
// the caller.
std::shared_ptr<PreferencesSuite> shared() {
    auto suite = PreferencesSuite::shared();
    EXPECT_TRUE(suite);
    return suite;
}

class AccountConnectionLibrary : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so this is set up before the test body
    // and torn down after it. The tests count on that: several begin by assuming that no library
    // and no active cloud account are stored.
    testing::TestEnvironment env;
};

// --- JSON form -------------------------------------------------------------------------------

TEST_F(AccountConnectionLibrary, SavedRecordsLoadBackEqualAndInOrder) {
    auto plain = record("claude", "Claude");
    auto cloud = record("codex", "Work ✨");
    cloud.cloudAccount = "_abc123";
    cloud.accountIdentity = "user@example.com";
    cloud.usesLegacyCredentials = true;
    // A negative value with nine decimals lies before the reference date and has no short binary
    // form, so it comes back equal only if the number is written with enough digits.
    cloud.createdAt = Date{-12345.678901234};
    auto unknown = record("foo", "");
    // An identity that is present but empty must come back as present; the optional comparison
    // below tells "" from no value.
    unknown.accountIdentity = "";
    // The lists are saved one after another under the same key, so a save has to replace what was
    // there: after the three-record list, the last case must load exactly two. That last case also
    // puts the records in another order, which would show any sorting.
    const Records cases[] = {{}, {plain}, {plain, cloud, unknown}, {unknown, plain}};

    for (const auto& list : cases) {
        testing::storeLibrary(list);
        EXPECT_EQ(AccountConnectionRecord::loadLibrary(AccountConnectionRecord::libraryDefaultsKey()), list);
    }
}

TEST_F(AccountConnectionLibrary, StoresCompactJsonWithUpperCaseIdAndOnlyPresentOptionals) {
    testing::storeLibrary({});
    // An empty library is a stored value of its own, the two bytes `[]`, and not a removed key.
    EXPECT_EQ(shared()->data("accountConnections"), "[]");

    AccountConnectionRecord r;
    // The id is given in lower case here and expected in upper case below, so the case must come
    // from the encoder and not from the input.
    r.id = uuid("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    r.providerRaw = "grok";
    r.name = "Grok";
    r.createdAt = Date{1.5};
    testing::storeLibrary({r});
    const auto bytes = shared()->data("accountConnections");
    ASSERT_TRUE(bytes);
    // Searching the whole text for a blank works because none of this record's own values contains
    // one; a name such as "Grok 2" would break the check.
    EXPECT_THAT(*bytes, Not(HasSubstr(" ")));
    EXPECT_THAT(*bytes, Not(HasSubstr("\n")));
    const auto json = parseJson(*bytes);
    ASSERT_TRUE(json.is_array());
    // Fatal on purpose: the lines below index element 0, which must exist.
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json[0]["id"], kIdText);
    EXPECT_EQ(json[0]["createdAt"], 1.5);
    EXPECT_EQ(json[0]["usesLegacyCredentials"], false);
    // A missing optional leaves its key out altogether; it is not written as null.
    EXPECT_FALSE(json[0].contains("cloudAccount"));
    EXPECT_FALSE(json[0].contains("accountIdentity"));
}

// One input for the decoder: `decodes` says whether a library comes back at all, not what is in
// it.
struct DecodeCase {
    const char* name;
    const char* json;
    bool decodes;
};

TEST(AccountConnectionRecordDecoding, FollowsTheRequiredAndOptionalKeyRules) {
    // Decoding is all or nothing: one element without a name refuses the good one beside it too.
    // Types are not converted, so "false" and 0 are no booleans and "1" is no date. Only the two
    // optional keys may be null or missing, and unknown keys are ignored. 1e400 is well-formed
    // JSON but lies beyond the largest double, about 1.8e308. Empty bytes are refused, whereas
    // `[]` is a valid library with nothing in it.
    const DecodeCase cases[] = {
        {"empty array", "[]", true},
        {"complete record",
         R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","providerRaw":"claude","name":"A","createdAt":1.5,
              "usesLegacyCredentials":false,"cloudAccount":"c","accountIdentity":"i"}])",
         true},
        {"lower-case id, integer date, unknown keys, null optionals",
         R"([{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","providerRaw":"foo","name":"A","createdAt":0,
              "usesLegacyCredentials":true,"cloudAccount":null,"accountIdentity":null,"extra":[1,2]}])",
         true},
        {"missing name",
         R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","providerRaw":"claude","createdAt":1,"usesLegacyCredentials":false}])",
         false},
        {"missing usesLegacyCredentials",
         R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","providerRaw":"claude","name":"A","createdAt":1}])", false},
        {"null required key",
         R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","providerRaw":null,"name":"A","createdAt":1,"usesLegacyCredentials":false}])",
         false},
        {"boolean as text",
         R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","providerRaw":"claude","name":"A","createdAt":1,"usesLegacyCredentials":"false"}])",
         false},
        {"boolean as number",
         R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","providerRaw":"claude","name":"A","createdAt":1,"usesLegacyCredentials":0}])",
         false},
        {"date as text",
         R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","providerRaw":"claude","name":"A","createdAt":"1","usesLegacyCredentials":false}])",
         false},
        {"date beyond double range",
         R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","providerRaw":"claude","name":"A","createdAt":1e400,"usesLegacyCredentials":false}])",
         false},
        {"cloud account as number",
         R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","providerRaw":"claude","name":"A","createdAt":1,"usesLegacyCredentials":false,"cloudAccount":7}])",
         false},
        {"id not a UUID",
         R"([{"id":"E621E1F8C36C495A93FC0C247A3E6E5F","providerRaw":"claude","name":"A","createdAt":1,"usesLegacyCredentials":false}])",
         false},
        {"one bad element among good ones",
         R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","providerRaw":"claude","name":"A","createdAt":1,"usesLegacyCredentials":false},
             {"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E50","providerRaw":"claude","createdAt":1,"usesLegacyCredentials":false}])",
         false},
        {"element not an object", "[1]", false},
        {"object instead of array", R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})", false},
        {"empty array", "[]", true},
        {"array as an element", "[[]]", false},
        {"number instead of array", "7", false},
        {"null instead of array", "null", false},
        {"text after the array", "[] []", false},
        {"not JSON", "[{", false},
        {"empty bytes", "", false},
    };
    for (const auto& c : cases) {
        // `has_value()` is what separates the cases: `[]` gives an optional holding an empty
        // vector, which counts as decoded.
        EXPECT_EQ(AccountConnectionRecord::decodeLibrary(c.json).has_value(), c.decodes) << c.name;
    }
}

TEST(AccountConnectionRecordDecoding, AbsentAndNullOptionalsReadAsAbsentAndAreNotWrittenBack) {
    // The same record is read twice, first with the two optional keys missing and then with both
    // set to null; every expectation below must hold for either spelling.
    for (const char* optionals : {"", R"(,"cloudAccount":null,"accountIdentity":null)"}) {
        const std::string json = std::string(R"([{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","providerRaw":"foo",)") +
                                 R"("name":"N","createdAt":3.25,"usesLegacyCredentials":true)" + optionals + "}]";
        const auto records = AccountConnectionRecord::decodeLibrary(json);
        ASSERT_TRUE(records) << json;
        ASSERT_EQ(records->size(), 1u);
        const auto& r = records->front();
        EXPECT_EQ(r.id.uuidString(), kIdText);
        EXPECT_EQ(r.providerRaw, "foo");
        EXPECT_EQ(r.createdAt, Date{3.25});
        EXPECT_TRUE(r.usesLegacyCredentials);
        EXPECT_FALSE(r.cloudAccount);
        EXPECT_FALSE(r.accountIdentity);
        // Encoding the decoded records again shows that null is not carried along: the key names
        // must be gone from the text, not merely their values.
        const auto written = AccountConnectionRecord::encodeLibrary(*records);
        ASSERT_TRUE(written);
        EXPECT_THAT(*written, Not(HasSubstr("cloudAccount")));
        EXPECT_THAT(*written, Not(HasSubstr("accountIdentity")));
    }
}

// JSON has no notation for NaN or infinity, so such a date has to make the encoding return nothing
// instead of text that the decoder would refuse later.
TEST(AccountConnectionRecordDecoding, ValuesThatCannotBeWrittenFailTheEncoding) {
    auto nanDate = record("claude", "Claude");
    nanDate.createdAt = Date{std::numeric_limits<double>::quiet_NaN()};
    auto infiniteDate = record("claude", "Claude");
    infiniteDate.createdAt = Date{std::numeric_limits<double>::infinity()};
    // The bad record stands second, after a valid one, so a failure part-way through must discard
    // the whole result and not yield a shortened list.
    for (const auto& r : {nanDate, infiniteDate})
        EXPECT_FALSE(AccountConnectionRecord::encodeLibrary({record("codex", "Codex"), r}));
}

// --- Loading and saving ----------------------------------------------------------------------

// Loading shows no connections either way; reading tells no library (empty) from stored bytes that
// do not decode (nothing), which must not be taken for an empty library and replaced.
TEST_F(AccountConnectionLibrary, UnreadableOrMissingValuesLoadAsEmpty) {
    auto suite = shared();
    EXPECT_THAT(AccountConnectionRecord::loadLibrary("accountConnections"), IsEmpty());  // absent
    // Comparing the optional with `Records{}` passes only when a value is present and empty, so
    // this is the "no library" answer and differs from the `nullopt` expected further down.
    EXPECT_EQ(AccountConnectionRecord::readLibrary(*suite, "accountConnections"), Records{});

    // The text would decode if it were stored as data, but it is stored as a string. A value of
    // another type reads as no library, not as a damaged one.
    suite->setString("accountConnections", "[]");  // not a data value
    EXPECT_THAT(AccountConnectionRecord::loadLibrary("accountConnections"), IsEmpty());
    EXPECT_EQ(AccountConnectionRecord::readLibrary(*suite, "accountConnections"), Records{});

    // The first record is complete and the second lacks its name, so loading must give nothing at
    // all and not the one good record.
    const std::string oneMissingName =
        R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","providerRaw":"claude","name":"A","createdAt":1,"usesLegacyCredentials":false},)"
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E50","providerRaw":"claude","createdAt":1,"usesLegacyCredentials":false}])";
    suite->setData("accountConnections", oneMissingName);
    EXPECT_THAT(AccountConnectionRecord::loadLibrary("accountConnections"), IsEmpty());
    EXPECT_EQ(AccountConnectionRecord::readLibrary(*suite, "accountConnections"), std::nullopt);

    // Once valid bytes are in place, the same key and the same suite object read normally again;
    // the earlier failure leaves no lasting state.
    const Records stored = {record("claude", "Claude")};
    testing::storeLibrary(stored);
    EXPECT_EQ(AccountConnectionRecord::readLibrary(*suite, "accountConnections"), stored);
}

TEST_F(AccountConnectionLibrary, UnopenableSuiteLoadsEmptyAndSavesNothing) {
    const Records stored = {record("claude", "Claude")};
    testing::storeLibrary(stored);

    // With the second argument true the shared suite cannot be had, until the call with two false
    // arguments below. That second call has to come before the last check, which needs the real
    // suite to show what is stored.
    PreferencesSuite::simulateUnopenableForTesting(false, true);
    EXPECT_THAT(AccountConnectionRecord::loadLibrary("accountConnections"), IsEmpty());
    // Without a suite there is no active account to read, so the key falls back to the local
    // library's.
    EXPECT_FALSE(AccountConnectionRecord::activeCloudAccount());
    EXPECT_EQ(AccountConnectionRecord::libraryDefaultsKey(), "accountConnections");
    // This save has nowhere to go and must pass without an error. The final load proves it was
    // dropped: it still finds the Claude record, not this one.
    testing::storeLibrary({record("codex", "Codex")});
    PreferencesSuite::simulateUnopenableForTesting(false, false);

    EXPECT_EQ(AccountConnectionRecord::loadLibrary("accountConnections"), stored);
}

TEST_F(AccountConnectionLibrary, EncodingFailureLeavesTheStoredLibraryUnchanged) {
    const Records stored = {record("claude", "Claude")};
    testing::storeLibrary(stored);
    auto broken = record("codex", "Codex");
    // A NaN date makes the encoding fail, so the save ends before it touches the key. Had the
    // write gone ahead with empty or partial bytes, the earlier library would be lost.
    broken.createdAt = Date{std::numeric_limits<double>::quiet_NaN()};
    testing::storeLibrary({broken});
    EXPECT_EQ(AccountConnectionRecord::loadLibrary("accountConnections"), stored);
}

// A damaged preferences file no longer turns saving off: the app starts with a fresh file (the
// damaged one kept beside it) and the library saved next is there at the following start.
TEST_F(AccountConnectionLibrary, ADamagedPreferencesFileIsReplacedAndTheNextSaveKept) {
    // One way to damage the file. Lambdas without captures convert to the plain function pointer,
    // so `apply` can use nothing but the path it is given.
    struct Damage {
        const char* name;
        void (*apply)(const std::filesystem::path&);
    };
    const Damage damages[] = {
        {"header",
         [](const std::filesystem::path& file) {
             // Opening for reading and writing keeps the existing contents; with `out` alone the
             // stream would cut the file to zero length and this would test an empty file instead.
             // The 100 bytes written cover the whole header of an SQLite database.
             std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
             stream.write(std::string(100, '\x5a').data(), 100);
         }},
        {"cut in half",
         [](const std::filesystem::path& file) {
             std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
         }},
        {"noise mid-file",
         [](const std::filesystem::path& file) {
             const auto size = std::filesystem::file_size(file);
             std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
             // The noise is centred on the middle of the file. For 40,960 bytes it starts at
             // 20,480 - 4,096 = 16,384 and ends just before 24,576. The size check before `apply`
             // keeps the start well above zero.
             stream.seekp(static_cast<std::streamoff>(size / 2 - 4096));
             std::string noise(8192, '\0');
             // A multiplicative pattern in place of random numbers, so that each run damages the
             // file with the same bytes. For example, i = 1 gives 2654435761 >> 13 = 324027, whose
             // low byte is 187.
             for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
             stream.write(noise.data(), static_cast<std::streamsize>(noise.size()));
         }},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        const auto file = (*Container::appGroupFolder() / (std::string(kAppGroupIdentifier) + ".sqlite")).string();
        ASSERT_TRUE(shared());
        Records many;
        // 150 names of more than 200 characters make over 30,000 bytes before ids and key names
        // are added, enough to bring the file past the size required below.
        for (int i = 0; i < 150; ++i)
            many.push_back(record("claude", "Claude " + std::to_string(i) + std::string(200, 'n')));
        testing::storeLibrary(many);
        ASSERT_EQ(AccountConnectionRecord::loadLibrary("accountConnections"), many);
        // The order matters: the suite is let go first, then the write-ahead log is folded into
        // the main file, and only then is the file measured and damaged. Saved pages still sitting
        // in the log would be out of reach of the damage and could bring the library back.
        PreferencesSuite::resetForTesting();  // as at quit
        ASSERT_TRUE(testing::foldWriteAheadLog(file));
        ASSERT_GT(std::filesystem::file_size(file), 32768u);
        damage.apply(file);

        // The next start.
        EXPECT_THAT(AccountConnectionRecord::loadLibrary("accountConnections"), IsEmpty());
        const Records next = {record("codex", "Codex")};
        testing::storeLibrary(next);
        // Dropping the suite once more makes the next load open the replacement file from disk, so
        // the check shows that the save has lasted and not just that it is still in memory.
        PreferencesSuite::resetForTesting();
        EXPECT_EQ(AccountConnectionRecord::loadLibrary("accountConnections"), next);

        bool keptAside = false;
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path())) {
            const auto name = entry.path().filename().string();
            // Only the start of the name is fixed, namely the database's file name followed by
            // `.damaged-`; whatever comes after it is left open.
            if (name.starts_with(std::filesystem::path(file).filename().string() + ".damaged-")) {
                keptAside = true;
                // The copy is removed so that the next kind of damage has to produce its own; a
                // leftover would satisfy that pass without anything having been kept.
                std::filesystem::remove(entry.path());
            }
        }
        EXPECT_TRUE(keptAside);
    }
}

// An `activeAccount` without a value means that the preference is removed, which is a different
// case from an empty string.
struct LibraryKeyCase {
    std::optional<std::string> activeAccount;
    std::string expectedKey;
};

TEST_F(AccountConnectionLibrary, ActiveCloudAccountChoosesTheLibraryKeyOfEverySave) {
    // The key is `icloud.`, the account exactly as stored, then `.connections`. An empty account
    // therefore leaves two dots side by side and still does not fall back to the local key.
    const LibraryKeyCase cases[] = {
        {std::nullopt, "accountConnections"},
        {"_a1b2c3", "icloud._a1b2c3.connections"},
        {"", "icloud..connections"},  // any stored string counts, the empty one included
    };
    const Records local = {record("claude", "Local")};
    // Saved while no account is active, so it lands under `accountConnections`, where the cases
    // below expect to find it untouched.
    testing::storeLibrary(local);

    for (const auto& c : cases) {
        auto suite = shared();
        if (c.activeAccount)
            suite->setString("icloud.activeAccount", *c.activeAccount);
        else
            suite->remove("icloud.activeAccount");

        EXPECT_EQ(AccountConnectionRecord::activeCloudAccount(), c.activeAccount);
        EXPECT_EQ(AccountConnectionRecord::libraryDefaultsKey(), c.expectedKey);

        const Records saved = {record("codex", "Saved under " + c.expectedKey)};
        // Only the cloud cases save. The case without an account merely reads, since a save there
        // would replace the local library that the later cases compare with.
        if (c.activeAccount) {
            testing::storeLibrary(saved);
            EXPECT_EQ(AccountConnectionRecord::loadLibrary(c.expectedKey), saved);
            // The local library is a value of its own and stays readable under its own key.
            EXPECT_EQ(AccountConnectionRecord::loadLibrary("accountConnections"), local);
        } else {
            EXPECT_EQ(AccountConnectionRecord::loadLibrary(c.expectedKey), local);
        }
    }
}

TEST_F(AccountConnectionLibrary, ActiveCloudAccountOfAnotherTypeCountsAsNone) {
    // An integer is not converted to the text "5": the account is read as a string or not at all,
    // and so the local key stays in use.
    shared()->setInteger("icloud.activeAccount", 5);
    EXPECT_FALSE(AccountConnectionRecord::activeCloudAccount());
    EXPECT_EQ(AccountConnectionRecord::libraryDefaultsKey(), "accountConnections");
}

// --- Unreadable stored library: kept aside before a save replaces it ---------------------------

class UnreadableLibrary : public AccountConnectionLibrary {
protected:
    // Well-formed JSON whose only record lacks its name, so it fails on the key rules and not on
    // syntax. It also contains the word "claude", which the log check uses to notice quoted
    // contents.
    static constexpr const char* kBroken =
        R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","providerRaw":"claude","createdAt":1,"usesLegacyCredentials":false}])";

    // Finds backups by the start of the key, so it counts the plain `.unreadable-backup` name as
    // well as longer ones used when that name is taken.
    std::vector<std::string> backupKeys(const std::string& libraryKey) {
        std::vector<std::string> keys;
        for (const auto& key : shared()->keys())
            if (key.starts_with(libraryKey + ".unreadable-backup")) keys.push_back(key);
        return keys;
    }
};

TEST_F(UnreadableLibrary, SaveKeepsTheUnreadableBytesAsideThenReplacesThem) {
    auto suite = shared();
    suite->setData("accountConnections", kBroken);
    // Cleared just before the load, so that the message found below must come from this read.
    testing::TestEnvironment::clearLogLines();
    ASSERT_THAT(AccountConnectionRecord::loadLibrary("accountConnections"), IsEmpty());
    // Said when it is read, not only at the next save.
    EXPECT_THAT(testing::TestEnvironment::logLines(), Contains(HasSubstr("could not be decoded")));

    const Records fresh = {record("codex", "Codex")};
    testing::storeLibrary(fresh);

    EXPECT_EQ(AccountConnectionRecord::loadLibrary("accountConnections"), fresh);
    EXPECT_EQ(suite->data("accountConnections.unreadable-backup"), kBroken);
    // The log says what happened but never quotes the stored contents.
    const auto lines = testing::TestEnvironment::logLines();
    EXPECT_THAT(lines, Contains(HasSubstr(".unreadable-backup")));
    for (const auto& line : lines) EXPECT_THAT(line, Not(HasSubstr("claude")));

    // A readable library is replaced without any further copy.
    testing::storeLibrary({});
    // Of the two saves, the first met unreadable bytes and the second a valid library, so exactly
    // one backup key may exist.
    EXPECT_THAT(backupKeys("accountConnections"), ElementsAre("accountConnections.unreadable-backup"));
}

TEST_F(UnreadableLibrary, AnEarlierBackupIsNeverOverwritten) {
    auto suite = shared();
    suite->setData("accountConnections", kBroken);
    testing::storeLibrary({record("codex", "First")});

    const std::string secondBroken = "{not json";
    suite->setData("accountConnections", secondBroken);
    testing::storeLibrary({record("codex", "Second")});

    const auto keys = backupKeys("accountConnections");
    // The plain backup name is already in use, so the second set of bytes must have gone to a
    // longer key with the same start.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(suite->data("accountConnections.unreadable-backup"), kBroken);
    std::vector<std::string> kept;
    for (const auto& key : keys) kept.push_back(*suite->data(key));
    // The order in which the suite lists its keys is not relied on, hence the comparison without
    // order.
    EXPECT_THAT(kept, ::testing::UnorderedElementsAre(kBroken, secondBroken));

    // The same unreadable bytes met again are not copied a second time.
    suite->setData("accountConnections", secondBroken);
    // Still two and not three: the bytes about to be replaced are compared with what has been kept
    // already, so meeting the same damage repeatedly does not pile up copies.
    testing::storeLibrary({record("codex", "Third")});
    EXPECT_EQ(backupKeys("accountConnections").size(), 2u);
}

TEST_F(UnreadableLibrary, CloudLibraryAndNonDataValuesAreKeptToo) {
    auto suite = shared();
    suite->setString("icloud.activeAccount", "acct");
    suite->setString("icloud.acct.connections", "a text, not data");
    suite->setData("accountConnections", kBroken);  // not the active library: left alone

    testing::storeLibrary({record("kimi", "Kimi")});

    // The copy keeps the type of the original: a text is kept as a text and is read back with
    // `string`, not with `data`.
    EXPECT_EQ(suite->string("icloud.acct.connections.unreadable-backup"), "a text, not data");
    // Only the library about to be replaced is examined. The save went to the cloud key, so the
    // broken local bytes stay in place without a backup.
    EXPECT_EQ(suite->data("accountConnections"), kBroken);
    EXPECT_THAT(backupKeys("accountConnections"), IsEmpty());
}

// --- Keys and identity -------------------------------------------------------------------------

struct KeyCase {
    std::optional<std::string> cloudAccount;
    std::string oauth, token, prefix;
};

TEST(AccountConnectionRecordKeys, UseTheLowerCaseIdAndTheRecordsCloudNamespace) {
    // A key is built from an optional `icloud.<account>.`, then `connection.<id>.`, then the
    // suffix. The id is put in lower case although it is parsed from upper-case text, while the
    // account "_Acct" keeps its capital. The prefix ends in a dot, so adding a suffix to it gives
    // a full key.
    const KeyCase cases[] = {
        {std::nullopt, "connection.e621e1f8-c36c-495a-93fc-0c247a3e6e5f.oauth",
         "connection.e621e1f8-c36c-495a-93fc-0c247a3e6e5f.token", "connection.e621e1f8-c36c-495a-93fc-0c247a3e6e5f."},
        {"_Acct", "icloud._Acct.connection.e621e1f8-c36c-495a-93fc-0c247a3e6e5f.oauth",
         "icloud._Acct.connection.e621e1f8-c36c-495a-93fc-0c247a3e6e5f.token",
         "icloud._Acct.connection.e621e1f8-c36c-495a-93fc-0c247a3e6e5f."},
    };
    for (const auto& c : cases) {
        AccountConnectionRecord r;
        r.id = uuid(kIdText);
        r.cloudAccount = c.cloudAccount;
        EXPECT_EQ(r.oauthCredentialKey(), c.oauth);
        EXPECT_EQ(r.tokenCredentialKey(), c.token);
        EXPECT_EQ(r.credentialKeyPrefix(), c.prefix);
        EXPECT_EQ(r.credentialKey("oauth"), c.oauth);
    }
}

struct IdentityCase {
    const char* name;
    std::optional<std::string> identity;
    std::optional<std::string> key;
};

TEST(AccountConnectionRecordKeys, IdentityKeyTrimsUnicodeWhiteSpaceAndKeepsCase) {
    // Built by length, because a "\0" literal turned into a string ends at its first character and
    // would be empty. This byte separates service and identity in the key.
    const std::string nul(1, '\0');
    // Identities that are blank after trimming give no key at all, the same as an absent one, so
    // such records do not all share one key. Trimming stops at the first other character: " a b "
    // becomes "a b".
    const IdentityCase cases[] = {
        {"absent", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt},
        {"only spaces", "   ", std::nullopt},
        {"only Unicode white space", "\u00A0\u2028\u3000\t\n", std::nullopt},
        {"plain", "User@Example.com", "claude" + nul + "User@Example.com"},
        {"surrounding white space", " \t User@Example.com\u2029\u0085\n", "claude" + nul + "User@Example.com"},
        {"inner white space kept", " a b ", "claude" + nul + "a b"},
    };
    for (const auto& c : cases) {
        AccountConnectionRecord r = record("claude", "Claude");
        r.accountIdentity = c.identity;
        EXPECT_EQ(r.identityKey(), c.key) << c.name;
    }

    // The identity is compared exactly, apart from trimming: a difference in case alone gives
    // another key, and so does the same address under another service.
    auto lower = record("claude", "A");
    lower.accountIdentity = "user@example.com";
    auto upper = record("claude", "B");
    upper.accountIdentity = "USER@example.com";
    EXPECT_NE(lower.identityKey(), upper.identityKey());
    auto otherService = record("codex", "C");
    otherService.accountIdentity = "user@example.com";
    EXPECT_NE(lower.identityKey(), otherService.identityKey());
}

TEST(AccountConnectionRecordKeys, EqualityAndHashCoverEveryField) {
    const auto base = record("claude", "Claude");
    // Each copy starts out equal to the base, id included, and then changes a single field, so an
    // equality test that skipped that field would fail for its copy.
    std::vector<AccountConnectionRecord> variants(7, base);
    variants[0].id = Uuid::random();
    variants[1].providerRaw = "codex";
    variants[2].name = "Claude 2";
    variants[3].createdAt = Date{1};
    variants[4].usesLegacyCredentials = true;
    // An empty cloud account differs from none. The two also lead to different credential keys, so
    // treating them as equal would mix up separate connections.
    variants[5].cloudAccount = "";
    variants[6].accountIdentity = "";
    std::unordered_set<AccountConnectionRecord> set{base};
    for (const auto& v : variants) {
        EXPECT_NE(v, base);
        set.insert(v);
    }
    // The base and its seven variants make eight entries; a variant taken for equal to another
    // would lower the count.
    EXPECT_EQ(set.size(), 8u);
    EXPECT_EQ(set.count(base), 1u);
}

// --- Services and names ------------------------------------------------------------------------

TEST(AccountConnectionRecordNames, SupportedProvidersAreExactlyTheThirteenRawValues) {
    for (const char* raw : {"codex", "claude", "grok", "antigravity", "kimi", "cursor", "glm", "minimax", "qoder",
                            "deepseek", "opencodego", "musecode", "commandcode"})
        EXPECT_TRUE(AccountConnectionRecord::isSupportedProvider(raw)) << raw;
    // Near misses: matching is exact, with no trimming and no change of case, so even "Codex", the
    // name shown to users, is not a raw value.
    for (const char* raw : {"foo", "", "Codex", "claude ", " claude", "open code go"})
        EXPECT_FALSE(AccountConnectionRecord::isSupportedProvider(raw)) << raw;
}

TEST(AccountConnectionRecordNames, DisplayNames) {
    testing::TestEnvironment env;
    // Unknown raw values get a capital at the start of each word and lower case after it: "foo
    // bar" becomes "Foo Bar". Names such as "GLM", "MiniMax" and "OpenCode Go" cannot come from
    // that rule and need entries of their own.
    const std::pair<const char*, const char*> cases[] = {
        {"codex", "Codex"},
        {"claude", "Claude"},
        {"grok", "Grok"},
        {"kimi", "Kimi"},
        {"cursor", "Cursor"},
        {"glm", "GLM"},
        {"minimax", "MiniMax"},
        {"qoder", "Qoder"},
        {"deepseek", "DeepSeek"},
        {"opencodego", "OpenCode Go"},
        {"musecode", "Muse Code"},
        {"commandcode", "Command Code"},
        {"antigravity", "Antigravity"},
        {"foo", "Foo"},
        {"foo bar", "Foo Bar"},
        {"CLAUDE", "Claude"},
        {"", ""},
    };
    for (const auto& [raw, name] : cases) EXPECT_EQ(AccountConnectionRecord::providerDisplayName(raw), name) << raw;
}

struct UniqueNameCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> existing;  // provider, name
    std::string provider, base, expected;
};

// The first candidate comes from counting the service's own records: with none it is the bare
// base, with n it is the base and n + 1. If a record of any service already has that name, numbers
// are tried upwards from 2.
TEST(AccountConnectionRecordNames, UniqueNameCountsTheServiceThenSkipsTakenNames) {
    // Two Claude records give "Claude 3" although "Claude 2" is free; if "Claude 3" is taken, the
    // search starts at 2 and finds "Claude 2". Two Codex records with 2, 3 and 4 all in use end at
    // "Codex 5", the 4 being held by another service.
    const UniqueNameCase cases[] = {
        {"empty list", {}, "claude", "Claude", "Claude"},
        {"one of the service", {{"claude", "Claude"}}, "claude", "Claude", "Claude 2"},
        {"count decides the number", {{"claude", "Claude"}, {"claude", "Work"}}, "claude", "Claude", "Claude 3"},
        {"counted candidate taken", {{"claude", "Claude"}, {"claude", "Claude 3"}}, "claude", "Claude", "Claude 2"},
        {"another service holds the name", {{"claude", "Codex"}}, "codex", "Codex", "Codex 2"},
        {"numbers tried in turn",
         {{"codex", "Codex 2"}, {"codex", "Codex 3"}, {"grok", "Codex"}, {"grok", "Codex 4"}},
         "codex",
         "Codex",
         "Codex 5"},
        {"exact comparison, no trimming or case folding",
         {{"claude", "grok"}, {"claude", "Grok "}},
         "grok",
         "Grok",
         "Grok"},
    };
    for (const auto& c : cases) {
        Records existing;
        for (const auto& [provider, name] : c.existing) existing.push_back(record(provider, name));
        EXPECT_EQ(AccountConnectionRecord::uniqueName(c.provider, c.base, existing), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tallimo
