#include "core/platform/cloud/FolderCloudDatabase.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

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
    std::mutex mutex;
    std::condition_variable arrived;
    int notices = 0;
    b.addChangeObserver([&] {
        std::lock_guard lock(mutex);
        ++notices;
        arrived.notify_all();
    });
    // The first file of a writer whose folder did not exist yet, then a replaced one.
    for (const char* payload : {"{\"v\":1}", "{\"v\":2}"}) {
        int before;
        {
            std::lock_guard lock(mutex);
            before = notices;
        }
        a.send(kZone, CloudSendRequest{true, {record(kRecord, payload)}}, {});
        std::unique_lock lock(mutex);
        EXPECT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return notices > before; })) << payload;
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
    // Nothing read was changed or removed.
    EXPECT_TRUE(fs::is_symlink(zone / kWriterB / (linked + ".json")));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(zone / kWriterB / "readme.txt"));
}

TEST_F(FolderDatabase, OwnRecordsAreReplacedWholeAndInvalidOnesRefused) {
    a.send(kZone, CloudSendRequest{true, {record(kRecord, std::string(1000, 'x'))}}, {});
    const auto result = a.send(
        kZone, CloudSendRequest{false, {record(kRecord, "short"), record("../x", "{}"), record(kRecord, "x")}}, {});
    EXPECT_EQ(result.failed.size(), 1u);
    std::ifstream in(folder / kZone / kWriterA / (std::string(kRecord) + ".json"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x");
    // No temporary files are left behind.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder / kZone / kWriterA)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace tallimo
