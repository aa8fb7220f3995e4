/*
 * Checks how the sync document merges, stages, stores and decodes connections, and how the
 * controller words sync failures. Local edits enter through recordLocalChange, upload
 * confirmations through applySavedRecord and fetched versions through applyFetchedRecord or its
 * batch form, and all of them act on the shared entries map. The tests read that map directly for
 * revision, pending flag and tag, and compare encoded() where two whole documents must agree. The
 * failure tests need no document: they build errors from numeric codes and check the resulting
 * text and the retry decision.
 */
#include "core/app/sync/ConnectionSyncDocument.h"

#include <gtest/gtest.h>

#include <functional>

#include <random>

#include "core/app/sync/CloudConnectionSyncController.h"
#include "core/platform/Crypto.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

const std::string kLow = "0AAAAAAA-0000-4000-8000-000000000000";   // orders first
const std::string kHigh = "FAAAAAAA-0000-4000-8000-000000000000";  // orders last

// The id is fixed, so repeated calls describe the same entry under new contents; a test that needs
// separate entries must replace the id. An empty identity leaves accountIdentity unset instead of
// storing an empty string.
AccountConnectionRecord connection(const std::string& name, const std::string& identity = {}, double created = 1) {
    AccountConnectionRecord r;
    r.id = *Uuid::parse("0A0A0A0A-1111-4222-8333-444444444444");
    r.providerRaw = "claude";
    r.name = name;
    r.createdAt = Date{created};
    if (!identity.empty()) r.accountIdentity = identity;
    return r;
}

// The rules apply in order: deletion, then revision, then writer. A deletion at revision 2
// therefore beats a live version at revision 9, and writers are compared only when the revisions
// match, as at 3 against 3.
TEST(ConflictRule, TheFirstDifferenceDecidesAndAFetchedWinnerIsNotUploadedAgain) {
    struct Case {
        const char* what;
        SyncedConnection local;
        SyncedConnection incoming;
        // The connection name marks the side, "L" for local and "I" for incoming, so checking the
        // surviving name shows which value was kept. "S" stands on both sides where the versions
        // are identical.
        const char* winner;
        bool pending;
    };
    const Case cases[] = {
        {"a deletion beats a higher revision",
         {connection("L"), 9, kHigh, false},
         {connection("I"), 2, kLow, true},
         "I",
         false},
        {"a local tombstone stays and goes up again",
         {connection("L"), 2, kLow, true},
         {connection("I"), 9, kHigh, false},
         "L",
         true},
        {"the higher revision wins", {connection("L"), 5, kHigh, false}, {connection("I"), 7, kLow, false}, "I", false},
        {"the writer ordering last wins",
         {connection("L"), 3, kLow, false},
         {connection("I"), 3, kHigh, false},
         "I",
         false},
        {"the local writer ordering last wins",
         {connection("L"), 3, kHigh, false},
         {connection("I"), 3, kLow, false},
         "L",
         true},
        {"a full tie keeps the local data",
         {connection("L"), 3, kLow, false},
         {connection("I"), 3, kLow, false},
         "L",
         true},
        {"equal versions are in step",
         {connection("S"), 3, kLow, false},
         {connection("S"), 3, kLow, false},
         "S",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConnectionSyncDocument document;
        // The entry starts pending with an old tag, so a cleared flag or a new tag can only come
        // from the merge. Both sides share one id, so the fetched record meets this entry instead
        // of adding a second.
        document.entries[recordName(c.local.connection)] = {c.local, Bytes("old"), true};
        document.applyFetchedRecord(c.incoming, "fetched");
        const auto& entry = document.entries.begin()->second;
        EXPECT_EQ(entry.value.connection.name, c.winner);
        EXPECT_EQ(entry.pending, c.pending);
        // The fetched tag replaces the old one whichever side wins, even when the local value
        // stays and is still waiting to be uploaded.
        EXPECT_EQ(entry.systemFields, "fetched");
    }
}

// The revision goes 1 for the first staging, stays 1 for the identical repeat, and becomes 2 for
// the deletion. Staging the same id as live again leaves the tombstone in place.
TEST(SyncDocument, StagingRaisesRevisionsOnlyForChangesAndNeverRevivesATombstone) {
    ConnectionSyncDocument document;
    document.recordLocalChange(connection("One"), kLow, false);
    document.recordLocalChange(connection("One"), kLow, false);
    EXPECT_EQ(document.entries.begin()->second.value.revision, 1);
    document.recordLocalChange(connection("One"), kLow, true);
    EXPECT_EQ(document.entries.begin()->second.value.revision, 2);
    EXPECT_TRUE(document.entries.begin()->second.value.deleted);
    document.recordLocalChange(connection("Back"), kLow, false);
    EXPECT_TRUE(document.entries.begin()->second.value.deleted);
    EXPECT_TRUE(document.activeConnections().empty());

    // A save that arrives after a newer local change keeps the entry pending.
    ConnectionSyncDocument saved;
    saved.recordLocalChange(connection("First"), kLow, false);
    // This is a copy, so it keeps "First" while the entry moves on to "Second", like an upload
    // already under way when the user edits again.
    const auto sent = saved.entries.begin()->second.value;
    saved.recordLocalChange(connection("Second"), kLow, false);
    saved.applySavedRecord(sent, "tag");
    EXPECT_TRUE(saved.entries.begin()->second.pending);
    EXPECT_EQ(saved.entries.begin()->second.systemFields, "tag");
}

TEST(SyncDocument, TheEarliestConnectionOfAnAccountStays) {
    ConnectionSyncDocument document;
    auto first = connection("First", " me@example.com ", 1);
    auto later = connection("Later", "me@example.com", 2);
    later.id = Uuid::random();
    auto blank = connection("Blank", "  ", 3);
    blank.id = Uuid::random();
    // The later connection is staged first, so arriving first cannot be what saves a connection
    // from retirement.
    for (const auto& r : {later, first, blank}) document.recordLocalChange(r, kLow, false);
    EXPECT_TRUE(document.retireDuplicateAccounts(kLow));
    std::vector<std::string> names;
    for (const auto& r : document.activeConnections()) names.push_back(r.name);
    // The comparison depends on order. Blank has a random id and still must follow First, so the
    // active list cannot be in id order.
    EXPECT_EQ(names, (std::vector<std::string>{"First", "Blank"}));
    EXPECT_FALSE(document.retireDuplicateAccounts(kLow));
}

// Applying a batch through the identity index must leave exactly what applying each record and then
// looking at every account leaves, whatever the batch holds: repeated records, shared accounts,
// tombstones, local winners, and duplicates already in the document.
TEST(SyncDocument, ABatchOfFetchedRecordsEndsAsRecordByRecord) {
    // The fixed seed repeats the picks from run to run, but the ids are random each time, so a
    // failing round need not fail again with the same data.
    std::mt19937 random(53);
    // Gives 0 to n - 1; n must be above zero because it is the divisor.
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::vector<Uuid> ids;
    for (int i = 0; i < 12; ++i) ids.push_back(Uuid::random());
    // The ranges are small so that collisions are frequent: 12 ids, four identities or none,
    // creation times 0 to 4, revisions 1 to 3, and about one tombstone in six.
    const auto version = [&] {
        auto r =
            connection("C" + std::to_string(pick(100)), pick(3) == 0 ? "" : "who" + std::to_string(pick(4)), pick(5));
        r.id = ids[static_cast<std::size_t>(pick(12))];
        return SyncedConnection{r, 1 + pick(3), pick(2) ? kLow : kHigh, pick(6) == 0};
    };
    for (int round = 0; round < 200; ++round) {
        ConnectionSyncDocument start;
        for (int i = pick(8); i > 0; --i) {
            const auto v = version();
            start.recordLocalChange(v.connection, v.writer, v.deleted);
            // About half of the stagings are marked as already sent, so fetched versions meet both
            // settled and waiting entries.
            if (pick(2)) start.entries[recordName(v.connection)].pending = false;
        }
        std::vector<std::pair<SyncedConnection, Bytes>> batch;
        // Each tag is unique within the batch, so when an id repeats, the encoded document shows
        // which record's tag was kept.
        for (int i = pick(10); i > 0; --i) batch.emplace_back(version(), "tag" + std::to_string(i));

        auto oneByOne = start;
        for (const auto& [value, tag] : batch) {
            oneByOne.applyFetchedRecord(value, tag);
            // Retiring after every single record is the plain reference that the batch must match;
            // both paths pass the same writer.
            oneByOne.retireDuplicateAccounts(kLow);
        }
        auto batched = start;
        batched.applyFetchedRecords(batch, kLow);
        ASSERT_EQ(batched.encoded(), oneByOne.encoded()) << "round " << round;
    }
}

// The document is stored as rows, one per entry beside a header: read back, they are the document
// with every field, and only what an operation changed is noted for the next store (and moves the
// generation that tells a reader whether anything changed).
TEST(SyncDocument, RowsReadBackWithEveryFieldAndOperationsNoteWhatTheyChange) {
    ConnectionSyncDocument document;
    // Rebuilds a document from its header and one row per entry, as a load would, and returns its
    // whole encoding for comparison.
    const auto fromRows = [&] {
        ConnectionSyncDocument again;
        again.decodeHeader(document.encodedHeader());
        for (const auto& [name, entry] : document.entries)
            again.entries[name] = ConnectionSyncDocument::decodedEntry(ConnectionSyncDocument::encodedEntry(entry));
        return again.encoded();
    };
    EXPECT_EQ(fromRows(), document.encoded());
    const auto one = connection("One");
    document.recordLocalChange(one, kLow, false);
    // Quotes and a non-ASCII letter show that names survive the escaping in the rows.
    auto two = connection("Two \"quoted\" \u00e9");
    two.id = Uuid::random();
    document.recordLocalChange(two, kLow, true);
    EXPECT_EQ(document.changed, (std::set<std::string>{recordName(one), recordName(two)}));
    auto& entry = document.entries.begin()->second;
    // The explicit length keeps the leading zero byte; built from the literal alone, the string
    // would be empty.
    entry.systemFields = std::string("\0tag", 4);
    entry.writtenTag = "tag";
    entry.sentDigest = sha256("payload");
    document.engineState = "{\"token\":1}";
    document.lastSynced = Date{42.5};
    document.zoneSeen = true;
    EXPECT_EQ(fromRows(), document.encoded());
    EXPECT_NE(document.encodedHeader(false), document.encodedHeader());
    EXPECT_EQ(document.encodedHeader(false).find("lastSynced"), std::string::npos);

    // Each operation notes the entries it changes, and an unchanged staging notes nothing.
    auto twin = one;
    twin.id = Uuid::random();
    twin.createdAt = Date{99};
    twin.accountIdentity = "same";
    const struct {
        const char* name;
        std::function<void(ConnectionSyncDocument&)> operation;
        std::set<std::string> noted;
    } cases[] = {
        {"an unchanged staging", [&](auto& d) { d.recordLocalChange(one, kLow, false); }, {}},
        {"an edit", [&](auto& d) { d.recordLocalChange(connection("One, renamed"), kLow, false); }, {recordName(one)}},
        {"a saved record",
         [&](auto& d) { d.applySavedRecord(d.entries.at(recordName(one)).value, "t"); },
         {recordName(one)}},
        {"a fetched record",
         [&](auto& d) {
             // Revision 9 is above the stored 1, so the fetched version wins and the entry
             // changes.
             d.applyFetchedRecord(SyncedConnection{one, 9, kHigh, false}, "t");
         },
         {recordName(one)}},
        {"a duplicate retired",
         [&](auto& d) {
             // Entries set in place note nothing; the retirement notes the later one.
             d.entries.at(recordName(one)).value.connection.accountIdentity = "same";
             // The twin was created at 99 and the original at 1, so once both carry the identity
             // "same", the twin is the one retired.
             d.entries[recordName(twin)] = {SyncedConnection{twin, 1, kHigh, false}, std::nullopt, false};
             d.retireDuplicateAccounts(kLow);
         },
         {recordName(twin)}},
    };
    // The generation moves exactly when something is noted: a copy keeps it, a new document has its own.
    EXPECT_NE(ConnectionSyncDocument{}.changed.generation(), document.changed.generation());
    for (const auto& c : cases) {
        auto copy = document;
        // Clearing the noted names must not move the generation, otherwise the comparison after
        // the operation could not tell what the operation itself did.
        copy.changed.clear();
        EXPECT_EQ(copy.changed.generation(), document.changed.generation()) << c.name;
        c.operation(copy);
        EXPECT_EQ(copy.changed, c.noted) << c.name;
        EXPECT_EQ(copy.changed.generation() != document.changed.generation(), !c.noted.empty()) << c.name;
    }

    EXPECT_THROW(ConnectionSyncDocument::decodedEntry(R"({"pending":true})"), JsonDecodeError);
    ConnectionSyncDocument header;
    EXPECT_THROW(header.decodeHeader(R"({"engineState":"e30="})"), JsonDecodeError);
}

TEST(SyncDocument, DecodingIsStrictAndOptionalFieldsMayBeMissing) {
    ConnectionSyncDocument document;
    document.recordLocalChange(connection("One"), kLow, false);
    document.engineState = "{}";
    document.lastSynced = Date{42.5};
    const auto again = ConnectionSyncDocument::decoded(document.encoded());
    EXPECT_EQ(again.encoded(), document.encoded());

    // The smallest accepted document: entries and migratedLocal are required, the other top-level
    // fields may be absent.
    EXPECT_NO_THROW(ConnectionSyncDocument::decoded(R"({"entries":{},"migratedLocal":false})"));
    // In turn: migratedLocal missing, entries as an array, an engineState that cannot be decoded,
    // and an entry without its value.
    for (const char* bad : {
             R"({"entries":{}})",
             R"({"entries":[],"migratedLocal":false})",
             R"({"entries":{},"migratedLocal":false,"engineState":"***"})",
             R"({"entries":{"X":{"pending":true}},"migratedLocal":false})",
         }) {
        EXPECT_THROW(ConnectionSyncDocument::decoded(bad), JsonDecodeError) << bad;
    }
    const std::string payload = SyncedConnection{connection("P"), 1, kLow, false}.encoded();
    EXPECT_EQ(SyncedConnection::decoded(payload).connection.name, "P");
    for (const char* key : {"\"deleted\":false", "\"writer\":"}) {
        std::string broken = payload;
        broken.replace(broken.find(key), std::string(key).size(), "\"other\":0,\"x\":");
        EXPECT_ANY_THROW(SyncedConnection::decoded(broken)) << key;
    }
    std::string nulled = payload;
    // Ten is the length of "name":"P" with its quotes and colon. A null in a required field is
    // refused, not read as an empty name.
    nulled.replace(nulled.find("\"name\":\"P\""), 10, "\"name\":null");
    EXPECT_THROW(SyncedConnection::decoded(nulled), JsonDecodeError);
}

TEST(SyncFailureMessages, PartialFailuresAreWordedPerItemSortedAndWithoutRepeats) {
    testing::TestEnvironment env;
    using Controller = CloudConnectionSyncController;
    // Gives each code its own item key, item0, item1 and so on, so a repeated code stays as two
    // failed items and the removal of repeats is really exercised.
    auto partial = [](std::vector<int> codes) {
        CloudError error(CloudErrorCode::partialFailure);
        int n = 0;
        for (int code : codes) error.itemErrors["item" + std::to_string(n++)] = std::make_shared<CloudError>(code);
        return std::make_exception_ptr(error);
    };
    EXPECT_EQ(Controller::failureMessage(partial({14, 14})),
              "This data was changed on another device. Refresh to get the latest changes, then try again.");
    // The text for code 25 comes first although its item is second: the messages are sorted, and
    // "The" orders before "This".
    EXPECT_EQ(Controller::failureMessage(partial({14, 25})),
              "The disk of the sync folder is full. Free up space, then try Sync Now.\n\nThis data was changed on "
              "another device. Refresh to get the latest changes, then try again.");
    EXPECT_EQ(Controller::failureMessage(partial({22})),
              "Some items could not sync through the sync folder. Check the error details or contact support.");
    EXPECT_FALSE(Controller::isRetryable(partial({22})));
    // Code 22 alone is not retryable, yet it does not stop a retry when 3 and 36 are present. Code
    // 15 does stop it, even beside 3.
    EXPECT_TRUE(Controller::isRetryable(partial({3, 36, 22})));
    EXPECT_FALSE(Controller::isRetryable(partial({3, 15})));
    EXPECT_TRUE(Controller::isCancellation(partial({20, 20})));
    EXPECT_EQ(Controller::cloudErrorMessage(37), "Sync could not finish. Try again later or contact support.");
    // Codes 0 and 99 share one text.
    EXPECT_EQ(Controller::cloudErrorMessage(0), Controller::cloudErrorMessage(99));
    const auto key = Controller::accountKey("/home/me/Sync");
    // The 13-character path gives a 64-character key, which is the same on every call and differs
    // for another folder.
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key, Controller::accountKey("/home/me/Sync"));
    EXPECT_NE(key, Controller::accountKey("/home/me/Other"));
}

}  // namespace
}  // namespace tallimo
