// Two computers, each with its own copy of the sync folder; a copy step between the two folders
// stands in for the file-sync tool, with its lag and its freedom to deliver in any order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/app/sync/CloudConnectionSyncController.h"
#include "core/platform/BackgroundWriter.h"
#include "core/platform/cloud/FolderCloudDatabase.h"
#include "tests/core/app/sync/SyncDevice.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::makeConnection;
using testing::ManualMainQueue;
using testing::SyncDevice;
using testing::TestEnvironment;

class FolderSync : public ::testing::Test {
protected:
    TestEnvironment env;
    ManualMainQueue queue;
    FakeClock clock;
    fs::path folderA = env.root() / "a-sync";
    fs::path folderB = env.root() / "b-sync";
    std::unique_ptr<SyncDevice> a;
    std::unique_ptr<SyncDevice> b;

    void SetUp() override {
        fs::create_directories(folderA);
        fs::create_directories(folderB);
        a = makeDevice("a", folderA);
        b = makeDevice("b", folderB);
    }
    void TearDown() override {
        a.reset();
        b.reset();
        queue.drain();
    }

    std::unique_ptr<SyncDevice> makeDevice(const std::string& name, const fs::path& folder) {
        return std::make_unique<SyncDevice>(
            env.root() / (name + ".sqlite"), queue, clock,
            [](const std::string& path, const std::string& writer) -> std::shared_ptr<CloudDatabase> {
                return std::make_shared<FolderCloudDatabase>(path, writer);
            },
            folder.string());
    }

    // The sync tool: copies every file of `from` that `to` lacks or holds differently.
    static void copy(const fs::path& from, const fs::path& to) {
        for (const auto& entry : fs::recursive_directory_iterator(from)) {
            const auto target = to / fs::relative(entry.path(), from);
            if (entry.is_directory()) {
                fs::create_directories(target);
            } else if (entry.is_regular_file()) {
                fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
            }
        }
    }

    void run(SyncDevice& device, bool enable) {
        bool done = false;
        if (enable) {
            device.sync->enable(true, [&] { done = true; });
        } else {
            device.sync->syncNow([&] { done = true; });
        }
        ASSERT_TRUE(queue.drainUntil([&] { return done; }, 60));
        ASSERT_TRUE(queue.drainUntil(
            [&] {
                BackgroundWriter::shared().drain();
                return !device.sync->isBusy() && queue.pending() == 0;
            },
            60));
    }
};

TEST_F(FolderSync, EditAndDeleteTravelThroughTwoFoldersInEitherOrder) {
    const auto keep = makeConnection("Keep", 1);
    const auto doomed = makeConnection("Doomed", 2);
    a->setLocalLibrary({keep, doomed});
    run(*a, true);
    copy(folderA, folderB);
    run(*b, true);
    ASSERT_EQ(b->activeNames(), (std::set<std::string>{"Keep", "Doomed"}));
    EXPECT_EQ(b->sync->errorMessage(), std::nullopt);

    // B renames Keep and edits Doomed; A removes Doomed. The tool delivers B's files first.
    auto bList = b->activeLibrary();
    for (auto& r : bList) r.name += " (B)";
    b->userSaves(bList);
    run(*b, false);
    auto aList = a->activeLibrary();
    std::erase_if(aList, [&](auto& r) { return r.id == doomed.id; });
    a->userSaves(aList);
    run(*a, false);

    copy(folderB, folderA);
    run(*a, false);
    copy(folderA, folderB);
    run(*b, false);
    run(*a, false);

    EXPECT_EQ(a->activeNames(), (std::set<std::string>{"Keep (B)"}));
    EXPECT_EQ(b->activeNames(), (std::set<std::string>{"Keep (B)"}));
    EXPECT_EQ(a->sync->pendingCount(), 0);
    EXPECT_EQ(b->sync->pendingCount(), 0);
}

TEST_F(FolderSync, HostileEntriesLoseNothingAndImportNothing) {
    a->setLocalLibrary({makeConnection("Mine", 1)});
    run(*a, true);
    const auto zone = folderA / CloudConnectionSyncController::kZoneName;
    const std::string other = "DDDDDDDD-0000-4000-8000-000000000004";
    fs::create_directories(zone / other);

    // A valid payload behind a link, one far too large, and one under a name that is no record name.
    auto foreign = makeConnection("Foreign", 5);
    const SyncedConnection payload{foreign, 1, other, false};
    const auto outside = env.root() / "outside.json";
    std::ofstream(outside) << payload.encoded();
    fs::create_symlink(outside, zone / other / (foreign.id.uuidString() + ".json"));
    auto large = makeConnection("Large", 6);
    std::string padded = SyncedConnection{large, 1, other, false}.encoded();
    padded.append(FolderCloudDatabase::kMaxRecordBytes, ' ');
    std::ofstream(zone / other / (large.id.uuidString() + ".json")) << padded;
    auto renamed = makeConnection("Renamed", 7);
    std::ofstream(zone / other / ("..%2F" + renamed.id.uuidString() + ".json"))
        << SyncedConnection{renamed, 1, other, false}.encoded();

    run(*a, false);
    EXPECT_EQ(a->activeNames(), (std::set<std::string>{"Mine"}));
    EXPECT_EQ(a->sync->errorMessage(), std::nullopt);
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::is_symlink(zone / other / (foreign.id.uuidString() + ".json")));
}

}  // namespace
}  // namespace tallimo
