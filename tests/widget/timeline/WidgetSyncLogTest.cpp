/*
 * Checks how the loads behind one widget timeline become a single sync log entry, and how the
 * store keeps such entries in a JSON file. Entries go in at the front, an entry with a known id
 * replaces the old one, and at most 200 are kept. The fixture reads the file itself instead of
 * asking the store, so the tests see what is really on disk. The last test lets several processes
 * write to one folder at the same time.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/platform/AtomicFile.h"
#include "tests/support/ChildProcesses.h"
#include "widget/timeline/ProviderTimelineLoad.h"
#include "widget/timeline/WidgetSyncLog.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;
const Date kStart{800000000};

class WidgetSyncLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tallimo-sync-log-XXXXXX";
        folder_ = ::mkdtemp(pattern);
    }
    void TearDown() override {
        std::error_code error;
        fs::remove_all(folder_, error);
    }
    // A missing file gives an empty string, so a test that expects entries fails on the
    // comparison.
    std::string fileText() const {
        std::ifstream in(folder_ / WidgetSyncLogStore::kLogFileName);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<WidgetSyncLogEntry> stored() const {
        std::vector<WidgetSyncLogEntry> entries;
        const Json json = parseJson(fileText());
        for (const auto& element : JsonReader(json).elements())
            entries.push_back(WidgetSyncLogEntry::fromJson(element));
        return entries;
    }
    // The number moves the dates and is also the weekly share, so entries made from different
    // numbers are easy to tell apart. Path and status keep their defaults, and the session share,
    // snapshot date and error details stay absent, which the tests of the stored text rely on.
    static WidgetSyncLogEntry entry(int number) {
        WidgetSyncLogEntry made;
        made.id = Uuid::random();
        made.startedAt = kStart.adding(number);
        made.completedAt = kStart.adding(number + 1);
        made.provider = "codex";
        made.widgetFamily = "systemSmall";
        made.timelineEntryCount = 1;
        made.requestedRefreshAt = kStart.adding(300);
        made.weeklyUsedPercent = number;
        return made;
    }

    fs::path folder_;
};

// The item stays at its default. A test that cares about the figures shown sets them on the load
// afterwards.
ProviderTimelineLoad load(WidgetSyncLogPath path, WidgetSyncLogStatus status, double delay,
                          std::optional<std::string> details = std::nullopt) {
    ProviderTimelineLoad made;
    made.path = path;
    made.status = status;
    made.refreshDelay = delay;
    made.errorDetails = std::move(details);
    return made;
}

TEST(WidgetSyncLogEntries, theRecordedStatusCombinesTheNetworkLoads) {
    using S = WidgetSyncLogStatus;
    const auto net = WidgetSyncLogPath::network;
    // Success needs every network load to succeed, and failure needs every one to fail. Any
    // mixture, or any warning, is recorded as a warning: one success beside one failure is not a
    // failure.
    struct Case {
        std::vector<S> statuses;
        S expected;
    } cases[] = {
        {{S::success}, S::success},
        {{S::success, S::warning}, S::warning},
        {{S::warning}, S::warning},
        {{S::failure}, S::failure},
        {{S::failure, S::failure}, S::failure},
        {{S::success, S::failure}, S::warning},
        {{S::warning, S::failure}, S::warning},
    };
    for (const auto& c : cases) {
        std::vector<ProviderTimelineLoad> loads;
        for (auto status : c.statuses) loads.push_back(load(net, status, 300));
        auto made = makeWidgetSyncLogEntry(kStart, kStart.adding(2), "codex", loads, 1, WidgetFamily::systemSmall);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->status, c.expected);
        EXPECT_EQ(made->path, WidgetSyncLogPath::network);
    }
}

TEST(WidgetSyncLogEntries, detailsDelayAndShownSnapshotFollowTheLoads) {
    std::vector<ProviderTimelineLoad> loads = {
        load(WidgetSyncLogPath::cache, WidgetSyncLogStatus::cached, 300, std::string("ignored")),
        load(WidgetSyncLogPath::network, WidgetSyncLogStatus::failure, 300, std::string("A")),
        load(WidgetSyncLogPath::network, WidgetSyncLogStatus::failure, 1800, std::string("B")),
        load(WidgetSyncLogPath::network, WidgetSyncLogStatus::success, 300),
    };
    loads[0].item.snapshot.usedPercent = 12;
    loads[0].item.snapshot.sessionUsedPercent = 4;
    loads[0].item.snapshot.updatedAt = kStart.adding(-60);
    auto made = makeWidgetSyncLogEntry(kStart, kStart.adding(2), "codex:Work,claude:Home", loads, 3,
                                       WidgetFamily::systemMedium);
    ASSERT_TRUE(made);
    // Details come from the network loads, in order and with a blank line between them. The cache
    // load's text is left out, although its item supplies the figures below.
    EXPECT_EQ(made->errorDetails, "A\n\nB");
    // The delay counts from the first date passed in, not from the second, which is 2 seconds
    // later.
    EXPECT_EQ(made->requestedRefreshAt, kStart.adding(1800)) << "the largest delay of all loads";
    EXPECT_EQ(made->weeklyUsedPercent, 12) << "the first load's item is what the widget shows";
    EXPECT_EQ(made->sessionUsedPercent, 4);
    EXPECT_EQ(made->snapshotUpdatedAt, kStart.adding(-60));
    EXPECT_EQ(made->widgetFamily, "systemMedium");
    EXPECT_EQ(made->timelineEntryCount, 3);

    // A credentials failure alone makes no entry, because only loads that reached the network are
    // worth one.
    EXPECT_FALSE(makeWidgetSyncLogEntry(kStart, kStart, "codex",
                                        {load(WidgetSyncLogPath::cache, WidgetSyncLogStatus::cached, 300),
                                         load(WidgetSyncLogPath::credentials, WidgetSyncLogStatus::failure, 300)},
                                        1, WidgetFamily::systemSmall))
        << "no load went to the network";
    EXPECT_EQ(widgetSyncLogProviderText({}), "codex");
    EXPECT_EQ(widgetSyncLogProviderText({{"codex", "Work"}, {"kimi", "Home"}}), "codex:Work,kimi:Home");
}

TEST_F(WidgetSyncLogTest, recordsNewestFirstCompactSortedAndWithoutAbsentKeys) {
    WidgetSyncLogStore store(folder_);
    const auto first = entry(1);
    // record is called while the lock is held, whereas recordInBackground below is called without
    // it.
    ASSERT_TRUE(store.withLock([&] { store.record(first); }));
    EXPECT_EQ(stored(), std::vector<WidgetSyncLogEntry>{first});
    const std::string text = fileText();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find("snapshotUpdatedAt"), std::string::npos);
    EXPECT_EQ(text.find("errorDetails"), std::string::npos);
    EXPECT_LT(text.find("\"completedAt\""), text.find("\"id\""));
    EXPECT_LT(text.find("\"timelineEntryCount\""), text.find("\"widgetFamily\""));
    EXPECT_TRUE(fs::exists(folder_ / WidgetSyncLogStore::kLockFileName));

    auto second = entry(2);
    second.errorDetails = "A\n\nB";
    second.sessionUsedPercent = 3.5;
    // The file is read soon after this returns, so the write has to be finished by then despite
    // the name.
    store.recordInBackground(second);
    auto replaced = first;
    replaced.weeklyUsedPercent = 99;
    store.recordInBackground(replaced);
    // The log held second and then first. Recording first's id again removes its old place and
    // puts the new version in front, so there are still two entries.
    EXPECT_EQ(stored(), (std::vector<WidgetSyncLogEntry>{replaced, second})) << "same id: replaced and moved first";

    // Nulls read as absent.
    AtomicFile::write(folder_ / WidgetSyncLogStore::kLogFileName,
                      R"([{"completedAt":2,"errorDetails":null,"id":")" + first.id.uuidString() +
                          R"(","path":"network","provider":"codex","requestedRefreshAt":3,"sessionUsedPercent":null,)"
                          R"("snapshotUpdatedAt":null,"startedAt":1,"status":"success","timelineEntryCount":1,)"
                          R"("weeklyUsedPercent":5,"widgetFamily":"systemSmall"}])",
                      0600);
    const auto nulls = stored();
    ASSERT_EQ(nulls.size(), 1u);
    EXPECT_FALSE(nulls[0].errorDetails || nulls[0].sessionUsedPercent || nulls[0].snapshotUpdatedAt);
}

TEST_F(WidgetSyncLogTest, keepsAtMostTwoHundredAndStartsAfreshFromADamagedFile) {
    WidgetSyncLogStore store(folder_);
    nlohmann::json many = nlohmann::json::array();
    std::vector<WidgetSyncLogEntry> old;
    // Written straight to the file, past the store's limit. With the new entry there are 231, and
    // the cut to 200 leaves the new one and old[0] to old[198]. The file's order is kept: nothing
    // is sorted by date.
    for (int i = 0; i < 230; ++i) {
        old.push_back(entry(i));
        many.push_back(old.back().toJson());
    }
    AtomicFile::write(folder_ / WidgetSyncLogStore::kLogFileName, many.dump(), 0600);
    const auto newest = entry(1000);
    store.recordInBackground(newest);
    const auto kept = stored();
    ASSERT_EQ(kept.size(), 200u);
    EXPECT_EQ(kept.front(), newest);
    EXPECT_EQ(kept[1], old[0]);
    EXPECT_EQ(kept.back(), old[198]);

    // Three kinds of damage: text that is not JSON, an entry without its fields, and a single
    // unknown status among 230 entries. One bad entry is enough to discard the whole old log, but
    // the new entry is still recorded.
    for (const std::string& damaged : {std::string("{not json"), std::string(R"([{"id":"x"}])"),
                                       many.dump().replace(many.dump().find("\"success\""), 9, "\"great\"")}) {
        AtomicFile::write(folder_ / WidgetSyncLogStore::kLogFileName, damaged, 0600);
        store.recordInBackground(newest);
        EXPECT_EQ(stored(), std::vector<WidgetSyncLogEntry>{newest});
    }

    auto broken = entry(5);
    broken.weeklyUsedPercent = std::nan("");
    store.recordInBackground(broken);
    EXPECT_EQ(stored(), std::vector<WidgetSyncLogEntry>{newest}) << "an entry that cannot be encoded changes nothing";

    WidgetSyncLogStore nowhere(std::nullopt);
    EXPECT_FALSE(nowhere.withLock([] {}));
}

TEST_F(WidgetSyncLogTest, recordersInSeveralProcessesLoseNothing) {
    constexpr int kProcesses = 4;
    constexpr int kEach = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        // The child has to leave through _exit. Otherwise it would run the rest of the test and
        // then TearDown, which deletes the folder the other processes are writing to.
        if (child == 0) {
            // Made after the fork, so each process has a store of its own and inherits none from
            // the parent.
            WidgetSyncLogStore store(folder_);
            for (int i = 0; i < kEach; ++i) store.recordInBackground(entry(p * 100 + i));
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) EXPECT_EQ(testing::waitForProcess(child), 0);
    // 4 times 25 is 100, well below the limit of 200, so the cut cannot explain a missing entry. A
    // lower count means that one process overwrote another's entry, or that two entries had the
    // same id.
    EXPECT_EQ(stored().size(), static_cast<std::size_t>(kProcesses * kEach));
}

}  // namespace
}  // namespace tallimo
