#include "core/platform/cloud/FolderCloudDatabase.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "core/app/sync/CloudConnectionSyncController.h"
#include "tests/support/HangGuard.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;
using testing::TestEnvironment;

constexpr const char* kWriterA = "AAAAAAAA-0000-4000-8000-000000000001";
constexpr const char* kWriterB = "BBBBBBBB-0000-4000-8000-000000000002";
constexpr const char* kRecord = "0A0A0A0A-1111-4222-8333-444444444444";
constexpr const char* kZone = "Connections";

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class FolderDatabase : public ::testing::Test {
protected:
    TestEnvironment env;
    fs::path folder = env.root() / "shared";
    FolderCloudDatabase a{folder, kWriterA};
    FolderCloudDatabase b{folder, kWriterB};

    void SetUp() override { fs::create_directories(folder); }

    static CloudRecord record(const std::string& name, const std::string& payload, const std::string& tag = {}) {
        return CloudRecord{name, "Connection", payload, tag};
    }
};

TEST_F(FolderDatabase, EachWriterWritesItsOwnFolderAndReadsOnlyTheOthersChanges) {
    const auto sent = a.send(kZone, CloudSendRequest{true, {record(kRecord, R"({"v":1})")}}, {});
    ASSERT_EQ(sent.saved.size(), 1u);
    EXPECT_TRUE(sent.zoneSaved);
    EXPECT_TRUE(fs::is_regular_file(folder / kZone / kWriterA / (std::string(kRecord) + ".json")));

    // A does not read its own files back.
    EXPECT_TRUE(a.fetchChanges(kZone, std::nullopt, {}).modified.empty());

    const auto first = b.fetchChanges(kZone, std::nullopt, {});
    ASSERT_EQ(first.modified.size(), 1u);
    EXPECT_EQ(first.modified[0].recordName, kRecord);
    EXPECT_EQ(first.modified[0].payload, R"({"v":1})");
    EXPECT_EQ(first.modified[0].changeTag, sent.saved[0].changeTag);

    // Nothing new since the token; a changed file comes again.
    EXPECT_TRUE(b.fetchChanges(kZone, first.changeToken, {}).modified.empty());
    a.send(kZone, CloudSendRequest{false, {record(kRecord, R"({"v":2})")}}, {});
    const auto second = b.fetchChanges(kZone, first.changeToken, {});
    ASSERT_EQ(second.modified.size(), 1u);
    EXPECT_EQ(second.modified[0].payload, R"({"v":2})");
}

TEST_F(FolderDatabase, ObserversHearWhenAnotherWritersFileArrives) {
    // Shared with the observer: the database (and its watcher, which may still report the last
    // write's later events) outlives this test's body.
    struct Notices {
        std::mutex mutex;
        std::condition_variable arrived;
        int count = 0;
    };
    auto notices = std::make_shared<Notices>();
    b.addChangeObserver([notices] {
        std::lock_guard lock(notices->mutex);
        ++notices->count;
        notices->arrived.notify_all();
    });
    // The first file of a writer whose folder did not exist yet, then a replaced one.
    for (const char* payload : {"{\"v\":1}", "{\"v\":2}"}) {
        int before;
        {
            std::lock_guard lock(notices->mutex);
            before = notices->count;
        }
        a.send(kZone, CloudSendRequest{true, {record(kRecord, payload)}}, {});
        std::unique_lock lock(notices->mutex);
        EXPECT_TRUE(notices->arrived.wait_for(lock, testing::kHangGuard, [&] { return notices->count > before; }))
            << payload;
    }
}

TEST_F(FolderDatabase, AMissingFolderOrAVanishedZoneIsRetryableNeverARemoval) {
    FolderCloudDatabase missing(env.root() / "not-mounted", kWriterA);
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { missing.account({}); },
             [&] { missing.fetchChanges(kZone, std::nullopt, {}); },
             [&] {
                 missing.send(kZone, CloudSendRequest{true, {}}, {});
             },
         }) {
        try {
            call();
            ADD_FAILURE() << "expected a failure";
        } catch (const CloudError& e) {
            EXPECT_EQ(e.code(), static_cast<int>(CloudErrorCode::accountTemporarilyUnavailable));
        }
    }

    // Before the zone was ever seen it is simply not there yet.
    EXPECT_TRUE(b.fetchChanges(kZone, std::nullopt, {}).zoneNotFound);
    a.send(kZone, CloudSendRequest{true, {record(kRecord, "{}")}}, {});
    const auto seen = b.fetchChanges(kZone, std::nullopt, {});
    fs::remove_all(folder / kZone);  // an unmounted share looks like this
    try {
        b.fetchChanges(kZone, seen.changeToken, {});
        ADD_FAILURE() << "expected a failure";
    } catch (const CloudError& e) {
        EXPECT_EQ(e.code(), static_cast<int>(CloudErrorCode::accountTemporarilyUnavailable));
    }
}

// An unmounted share leaves an empty mount point: once the zone was seen (by this database, or by
// the fetch token of an earlier one), a send waits for it, zone save or not, and makes nothing there.
TEST_F(FolderDatabase, ASeenZoneThatIsGoneMakesSendsFailRetryablyAndCreatesNothing) {
    a.send(kZone, CloudSendRequest{true, {record(kRecord, R"({"v":1})")}}, {});
    const auto token = b.fetchChanges(kZone, std::nullopt, {}).changeToken;
    const auto share = env.root() / "share-away";
    fs::rename(folder / kZone, share);  // the mount point is empty now

    FolderCloudDatabase restarted{folder, kWriterB};
    struct Case {
        const char* what;
        FolderCloudDatabase& database;
        bool saveZone;
    };
    const Case cases[] = {{"sender that made it", a, true},
                          {"sender that made it, no zone save", a, false},
                          {"reader that fetched it", b, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.database.send(kZone, CloudSendRequest{c.saveZone, {record(kRecord, R"({"v":2})")}}, {});
            ADD_FAILURE() << "expected a failure";
        } catch (const CloudError& e) {
            EXPECT_EQ(e.code(), static_cast<int>(CloudErrorCode::accountTemporarilyUnavailable));
        }
        EXPECT_TRUE(fs::is_empty(folder));
    }
    // A new database learns from the token it is handed.
    EXPECT_THROW(restarted.fetchChanges(kZone, token, {}), CloudError);
    EXPECT_THROW(restarted.send(kZone, CloudSendRequest{true, {record(kRecord, R"({"v":2})")}}, {}), CloudError);
    EXPECT_TRUE(fs::is_empty(folder));

    // The share is back: the same send lands where fetches read.
    fs::rename(share, folder / kZone);
    const auto sent = b.send(kZone, CloudSendRequest{true, {record(kRecord, R"({"v":2})")}}, {});
    ASSERT_EQ(sent.saved.size(), 1u);
    const auto fetched = a.fetchChanges(kZone, std::nullopt, {});
    ASSERT_EQ(fetched.modified.size(), 1u);
    EXPECT_EQ(fetched.modified[0].payload, R"({"v":2})");
}

// A share that refuses the record files says why, in words that name what to mend: no room, a file
// system mounted read-only and a folder the user may not write are the user's to mend, and the
// automatic rounds do not wait for them to pass; a share that went away or another failure of the
// disk may pass, and is retried. The record already stored stays whole, no temporary is left, and
// the send lands once the folder takes writes again.
TEST_F(FolderDatabase, ARefusedWriteNamesItsCauseAndOnlyAPassingOneIsRetried) {
    struct Case {
        const char* what;
        int error;
        CloudErrorCode code;
        CloudFolderCause cause;
        const char* names;  // what the message must say
        bool retried;
    };
    const Case cases[] = {
        {"disk full", ENOSPC, CloudErrorCode::quotaExceeded, CloudFolderCause::full, "is full", false},
        {"quota spent", EDQUOT, CloudErrorCode::quotaExceeded, CloudFolderCause::full, "is full", false},
        {"read-only file system", EROFS, CloudErrorCode::permissionFailure, CloudFolderCause::readOnly,
         "read-only file system", false},
        {"permission denied", EACCES, CloudErrorCode::permissionFailure, CloudFolderCause::noPermission, "permission",
         false},
        {"operation not permitted", EPERM, CloudErrorCode::permissionFailure, CloudFolderCause::noPermission,
         "permission", false},
        {"share gone", ESTALE, CloudErrorCode::accountTemporarilyUnavailable, CloudFolderCause::gone,
         "Make sure it is mounted and reachable", true},
        {"share disconnected", ENOTCONN, CloudErrorCode::accountTemporarilyUnavailable, CloudFolderCause::gone,
         "Make sure it is mounted and reachable", true},
        {"input/output error", EIO, CloudErrorCode::serviceUnavailable, CloudFolderCause::other,
         "Try syncing again later", true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char writer[40];
        std::snprintf(writer, sizeof writer, "CCCCCCCC-0000-4000-8000-%012d", ++index);
        std::atomic<int> failure = 0;
        FolderCloudDatabase database(folder, writer, [&](int fd, const void* bytes, std::size_t size) -> ssize_t {
            if (const int error = failure.load()) {
                errno = error;
                return -1;
            }
            return ::write(fd, bytes, size);
        });
        database.send(kZone, CloudSendRequest{true, {record(kRecord, R"({"v":1})")}}, {});

        failure = c.error;
        try {
            database.send(kZone, CloudSendRequest{false, {record(kRecord, R"({"v":2})")}}, {});
            ADD_FAILURE() << "expected a failure";
        } catch (const CloudError& e) {
            EXPECT_EQ(e.code(), static_cast<int>(c.code)) << e.detail();
            EXPECT_EQ(e.cause, c.cause);
            EXPECT_NE(e.message().find(c.names), std::string::npos) << e.message();
            // What the sync's automatic rounds make of it: wait and try again, or ask the user.
            EXPECT_EQ(CloudConnectionSyncController::isRetryable(std::make_exception_ptr(e)), c.retried);
            // And what the sync shows: the folder's own words for its cause.
            EXPECT_EQ(CloudConnectionSyncController::failureMessage(std::make_exception_ptr(e)), e.message());
        }
        const auto own = folder / kZone / writer;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(own)) names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{std::string(kRecord) + ".json"});
        std::ifstream before(own / (std::string(kRecord) + ".json"));
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(before), {}), R"({"v":1})");

        failure = 0;
        ASSERT_EQ(database.send(kZone, CloudSendRequest{false, {record(kRecord, R"({"v":2})")}}, {}).saved.size(), 1u);
        std::ifstream after(own / (std::string(kRecord) + ".json"));
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), R"({"v":2})");
    }
}

TEST_F(FolderDatabase, HostileNamesLinksAndLargeFilesAreSkippedAndLeftAlone) {
    const auto zone = folder / kZone;
    const std::string good = R"({"ok":true})";
    writeFile(zone / kWriterB / (std::string(kRecord) + ".json"), good);

    const auto outside = env.root() / "outside.json";
    writeFile(outside, R"({"secret":true})");
    const std::string linked = "1B1B1B1B-1111-4222-8333-444444444444";
    fs::create_symlink(outside, zone / kWriterB / (linked + ".json"));
    // A writer folder that is a link to elsewhere.
    fs::create_directories(env.root() / "elsewhere");
    writeFile(env.root() / "elsewhere" / (linked + ".json"), good);
    fs::create_directory_symlink(env.root() / "elsewhere", zone / "CCCCCCCC-0000-4000-8000-000000000003");
    const std::string large = "2C2C2C2C-1111-4222-8333-444444444444";
    writeFile(zone / kWriterB / (large + ".json"), std::string(FolderCloudDatabase::kMaxRecordBytes + 1, ' '));
    for (const std::string name : {"../escape.json", "0a0a0a0a-1111-4222-8333-444444444444.json", "readme.txt",
                                   "0A0A0A0A-1111-4222-8333-444444444444.json.bak", ".hidden.json"}) {
        if (name.find('/') == std::string::npos) writeFile(zone / kWriterB / name, good);
    }
    writeFile(zone / "not-a-writer" / (std::string(kRecord) + ".json"), good);
    ASSERT_EQ(::mkfifo((zone / kWriterB / "3D3D3D3D-1111-4222-8333-444444444444.json").c_str(), 0600), 0);

    const auto result = a.fetchChanges(kZone, std::nullopt, {});
    ASSERT_EQ(result.modified.size(), 1u);
    EXPECT_EQ(result.modified[0].recordName, kRecord);
    EXPECT_EQ(result.modified[0].payload, good);
    EXPECT_EQ(result.modified[0].writer, kWriterB);
    EXPECT_EQ(result.modified[0].place, std::string(kZone) + "/" + kWriterB + "/" + kRecord + ".json");
    // What has a record's or writer's name but cannot be read is reported; other names are not.
    std::set<std::string> omitted;
    for (const auto& omission : result.omitted) {
        EXPECT_EQ(omission.reason, CloudFetchOmission::Reason::unreadable);
        omitted.insert(omission.place);
    }
    const std::string writerB = std::string(kZone) + "/" + kWriterB + "/";
    EXPECT_EQ(omitted, (std::set<std::string>{writerB + linked + ".json", writerB + large + ".json",
                                              writerB + "3D3D3D3D-1111-4222-8333-444444444444.json",
                                              std::string(kZone) + "/CCCCCCCC-0000-4000-8000-000000000003"}));
    // Nothing read was changed or removed.
    EXPECT_TRUE(fs::is_symlink(zone / kWriterB / (linked + ".json")));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(zone / kWriterB / "readme.txt"));
}

TEST_F(FolderDatabase, OwnRecordsAreReplacedWholeAndInvalidOnesRefused) {
    a.send(kZone, CloudSendRequest{true, {record(kRecord, std::string(1000, 'x'))}}, {});
    // A temporary left by a writer killed long ago goes; one that may still be written stays.
    const auto own = folder / kZone / kWriterA;
    writeFile(own / ".stale.tmp", "x");
    writeFile(own / ".fresh.tmp", "x");
    fs::last_write_time(own / ".stale.tmp", fs::file_time_type::clock::now() - std::chrono::hours(1));
    const auto result = a.send(
        kZone, CloudSendRequest{false, {record(kRecord, "short"), record("../x", "{}"), record(kRecord, "x")}}, {});
    EXPECT_EQ(result.failed.size(), 1u);
    std::ifstream in(folder / kZone / kWriterA / (std::string(kRecord) + ".json"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x");
    // No temporary files are left behind but the fresh one planted above.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder / kZone / kWriterA)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 2);
    EXPECT_TRUE(fs::exists(own / ".fresh.tmp"));
}

TEST_F(FolderDatabase, LimitsLeaveTheRestOutSayWhereAndBringItLater) {
    const auto zone = folder / kZone;
    // More writers than one fetch reads: the first by name are read.
    for (std::size_t i = 0; i <= FolderCloudDatabase::kMaxWriters; ++i) {
        char writer[40];
        std::snprintf(writer, sizeof writer, "CCCCCCCC-0000-4000-8000-%012zu", i);
        writeFile(zone / writer / (std::string(kRecord) + ".json"), "{}");
    }
    auto result = a.fetchChanges(kZone, std::nullopt, {});
    EXPECT_EQ(result.modified.size(), FolderCloudDatabase::kMaxWriters);
    ASSERT_EQ(result.omitted.size(), 1u);
    EXPECT_EQ(result.omitted[0].reason, CloudFetchOmission::Reason::tooManyWriters);
    EXPECT_EQ(result.omitted[0].place, kZone);
    fs::remove_all(zone);

    // More records in one writer's folder than one fetch reads.
    for (std::size_t i = 0; i <= FolderCloudDatabase::kMaxRecordsPerWriter; ++i) {
        char record[40];
        std::snprintf(record, sizeof record, "0A0A0A0A-1111-4222-8333-%012zu", i);
        writeFile(zone / kWriterB / (std::string(record) + ".json"), "{}");
    }
    result = a.fetchChanges(kZone, std::nullopt, {});
    EXPECT_EQ(result.modified.size(), FolderCloudDatabase::kMaxRecordsPerWriter);
    ASSERT_EQ(result.omitted.size(), 1u);
    EXPECT_EQ(result.omitted[0].reason, CloudFetchOmission::Reason::tooManyRecords);
    EXPECT_EQ(result.omitted[0].place, std::string(kZone) + "/" + kWriterB);
    fs::remove_all(zone);

    // More bytes than one fetch reads: the rest comes with the next fetches, each file once.
    const std::size_t files = FolderCloudDatabase::kMaxFetchBytes / FolderCloudDatabase::kMaxRecordBytes + 10;
    for (std::size_t i = 0; i < files; ++i) {
        char record[40];
        std::snprintf(record, sizeof record, "0A0A0A0A-1111-4222-8333-%012zu", i);
        writeFile(zone / kWriterB / (std::string(record) + ".json"),
                  std::string(FolderCloudDatabase::kMaxRecordBytes, 'x'));
    }
    std::set<std::string> delivered;
    std::optional<Bytes> token;
    for (int fetch = 0; fetch < 3; ++fetch) {
        result = a.fetchChanges(kZone, token, {});
        token = result.changeToken;
        std::size_t bytes = 0;
        for (const auto& record : result.modified) {
            EXPECT_TRUE(delivered.insert(record.recordName).second) << record.recordName;
            bytes += record.payload->size();
        }
        EXPECT_LE(bytes, FolderCloudDatabase::kMaxFetchBytes);
        const bool complete = delivered.size() == files;
        EXPECT_EQ(result.omitted.empty(), complete) << fetch;
        if (!result.omitted.empty()) {
            EXPECT_EQ(result.omitted[0].reason, CloudFetchOmission::Reason::fetchTooLarge);
        }
    }
    EXPECT_EQ(delivered.size(), files);
}

TEST_F(FolderDatabase, ARecordLeftUnappliedComesAgainAndOnlyIt) {
    const std::string second = "1B1B1B1B-1111-4222-8333-444444444444";
    b.send(kZone, CloudSendRequest{true, {record(kRecord, "{\"v\":1}"), record(second, "{\"w\":1}")}}, {});
    const auto first = a.fetchChanges(kZone, std::nullopt, {});
    ASSERT_EQ(first.modified.size(), 2u);
    const auto& skipped = first.modified[0].recordName == kRecord ? first.modified[0] : first.modified[1];
    const auto token = a.changeTokenRefetching(first.changeToken, {skipped});
    ASSERT_TRUE(token);
    const auto again = a.fetchChanges(kZone, token, {});
    ASSERT_EQ(again.modified.size(), 1u);
    EXPECT_EQ(again.modified[0].recordName, kRecord);
    EXPECT_TRUE(a.fetchChanges(kZone, again.changeToken, {}).modified.empty());
}

// A fetch that finds nothing new hands back the token it was given, byte for byte (the engine then
// stores nothing), also from a database that did not make it (after a restart) and when a file was
// only rewritten with the same bytes; any change of what the folder holds gives a new token.
TEST_F(FolderDatabase, ATokenMovesExactlyWhenTheFolderChanged) {
    const std::string second = "1B1B1B1B-1111-4222-8333-444444444444";
    const std::string third = "2C2C2C2C-1111-4222-8333-444444444444";
    const auto own = [&](const std::string& name) { return folder / kZone / kWriterB / (name + ".json"); };
    struct Case {
        const char* name;
        std::function<void()> change;
        bool moves;
        bool restart = false;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [] {}, false},
        {"nothing changed, read by a restarted database", [] {}, false, true},
        {"a file rewritten with the same bytes",
         [&] {
             b.send(kZone, CloudSendRequest{false, {record(kRecord, "{\"v\":1}")}}, {});
         },
         false},
        {"a file changed",
         [&] {
             b.send(kZone, CloudSendRequest{false, {record(kRecord, "{\"v\":2}")}}, {});
         },
         true},
        {"a file changed in place", [&] { writeFile(own(second), "{\"w\":22}"); }, true},
        {"a file added",
         [&] {
             b.send(kZone, CloudSendRequest{false, {record(third, "{\"x\":1}")}}, {});
         },
         true},
        {"a file removed", [&] { fs::remove(own(third)); }, true},
    };
    b.send(kZone, CloudSendRequest{true, {record(kRecord, "{\"v\":1}"), record(second, "{\"w\":1}")}}, {});
    Bytes token = a.fetchChanges(kZone, std::nullopt, {}).changeToken;
    ASSERT_FALSE(token.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        FolderCloudDatabase restarted{folder, kWriterA};
        auto& reader = c.restart ? restarted : a;
        const auto result = reader.fetchChanges(kZone, token, {});
        if (c.moves) {
            EXPECT_NE(result.changeToken, token);
        } else {
            EXPECT_EQ(result.changeToken, token);
            EXPECT_TRUE(result.modified.empty());
        }
        token = result.changeToken;
        // What the new token holds is settled: the next fetch brings nothing and keeps it.
        const auto again = reader.fetchChanges(kZone, token, {});
        EXPECT_TRUE(again.modified.empty());
        EXPECT_EQ(again.changeToken, token);
    }
}

// A poll of a folder that raised no event since the last walk reads no file, and tells again what
// that walk left out. A change no event tells of (another computer's, on a network share) is found
// by the walk that every kFullWalkEvery-th fetch makes anyway.
TEST_F(FolderDatabase, AChangeNoEventToldOfIsFoundByThePeriodicWalk) {
    const auto file = folder / kZone / kWriterB / (std::string(kRecord) + ".json");
    b.send(kZone, CloudSendRequest{true, {record(kRecord, "{\"v\":1}")}}, {});
    writeFile(folder / kZone / kWriterB / "2C2C2C2C-1111-4222-8333-444444444444.json",
              std::string(FolderCloudDatabase::kMaxRecordBytes + 1, ' '));
    // A second name outside the folder: written through it, the file changes and no watch hears.
    fs::create_directories(env.root() / "elsewhere");
    const auto link = env.root() / "elsewhere" / "link.json";
    fs::create_hard_link(file, link);
    const auto first = a.fetchChanges(kZone, std::nullopt, {});
    ASSERT_EQ(first.modified.size(), 1u);
    ASSERT_EQ(first.omitted.size(), 1u);

    std::ofstream(link, std::ios::binary | std::ios::trunc) << "{\"v\":2}";
    for (int fetch = 1; fetch < FolderCloudDatabase::kFullWalkEvery; ++fetch) {
        SCOPED_TRACE(fetch);
        const auto quiet = a.fetchChanges(kZone, first.changeToken, {});
        EXPECT_EQ(quiet.changeToken, first.changeToken);
        EXPECT_TRUE(quiet.modified.empty());
        EXPECT_EQ(quiet.omitted.size(), 1u);
    }
    const auto walked = a.fetchChanges(kZone, first.changeToken, {});
    ASSERT_EQ(walked.modified.size(), 1u);
    EXPECT_EQ(walked.modified[0].payload, "{\"v\":2}");
    EXPECT_NE(walked.changeToken, first.changeToken);
    // Heard at once again: a change through the folder comes with the next fetch.
    b.send(kZone, CloudSendRequest{false, {record(kRecord, "{\"v\":3}")}}, {});
    const auto heard = a.fetchChanges(kZone, walked.changeToken, {});
    ASSERT_EQ(heard.modified.size(), 1u);
    EXPECT_EQ(heard.modified[0].payload, "{\"v\":3}");
}

TEST_F(FolderDatabase, WritesMakeOwnerOnlyFoldersAndRefuseLinksOnTheWay) {
    a.send(kZone, CloudSendRequest{true, {record(kRecord, "{}")}}, {});
    for (const auto& path : {folder / kZone, folder / kZone / kWriterA})
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all) << path;

    // The writer folder replaced by a link: refused, named, and nothing lands behind the link.
    const auto outside = env.root() / "outside";
    fs::rename(folder / kZone / kWriterA, outside);
    fs::create_directory_symlink(outside, folder / kZone / kWriterA);
    const auto before = fs::last_write_time(outside / (std::string(kRecord) + ".json"));
    try {
        a.send(kZone, CloudSendRequest{false, {record(kRecord, "{\"changed\":1}")}}, {});
        ADD_FAILURE() << "expected a failure";
    } catch (const CloudError& e) {
        EXPECT_EQ(e.code(), static_cast<int>(CloudErrorCode::permissionFailure));
        EXPECT_EQ(e.place, std::string(kZone) + "/" + kWriterA);
    }
    EXPECT_EQ(fs::last_write_time(outside / (std::string(kRecord) + ".json")), before);
    int files = 0;
    for (const auto& entry : fs::directory_iterator(outside)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace tallimo
