/*
 * Checks that widget reloads and notifications turn into files inside the app group container, one
 * per name, under widget-reload or notify. The fixture points Container at a fresh temporary root
 * before each test and asks it for the group folder, which the tests then inspect directly. They
 * cover new content on repeated requests, arrival by rename as seen through inotify, refused
 * names, and a missing container. The Container overrides outlast a single test, so teardown has
 * to undo them.
 */
#include "core/platform/WidgetCenter.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/platform/Container.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;

// Gives an empty string for a file that cannot be opened, which is why callers assert that the
// file exists first.
std::string contentOf(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    // A folder that was never created counts as empty; directory_iterator would throw on it.
    if (!fs::is_directory(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

class WidgetCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tallimo-widgetcenter-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so root_ may be taken from pattern only
        // after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        Container::overrideRootForTesting(root_);
        const auto group = Container::appGroupFolder();
        ASSERT_TRUE(group);
        container_ = *group;
    }
    void TearDown() override {
        Container::overrideRootForTesting({});
        Container::simulateMissingContainerForTesting(false);
        fs::remove_all(root_);
    }

    fs::path root_;
    fs::path container_;
};

TEST_F(WidgetCenterTest, EachRequestRewritesItsFileWithNewContent) {
    struct Case {
        std::function<void()> request;
        fs::path file;
    };
    const Case cases[] = {
        {[] { WidgetCenter::reloadTimelines("weeklyUsage"); }, "widget-reload/weeklyUsage"},
        {[] { WidgetCenter::reloadTimelines("tokensToday"); }, "widget-reload/tokensToday"},
        {[] { WidgetCenter::reloadAllTimelines(); }, "widget-reload/all"},
        {[] { WidgetCenter::postNotification(kCredentialsChangedNotification); },
         "notify/org.pelmark.tallimo.credentials.changed"},
    };
    for (const auto& c : cases) {
        c.request();
        const fs::path path = container_ / c.file;
        ASSERT_TRUE(fs::is_regular_file(path)) << c.file;
        const std::string first = contentOf(path);
        EXPECT_FALSE(first.empty()) << c.file;
        c.request();
        // The same request made twice in a row must still change the content, so it cannot be a
        // fixed marker text.
        EXPECT_NE(contentOf(path), first) << c.file;
    }
    // No temporary files stay behind.
    EXPECT_EQ(namesIn(container_ / "widget-reload"), (std::set<std::string>{"weeklyUsage", "tokensToday", "all"}));
    EXPECT_EQ(namesIn(container_ / "notify"), (std::set<std::string>{"org.pelmark.tallimo.credentials.changed"}));
}

TEST_F(WidgetCenterTest, AWatcherSeesTheRequestArriveByRename) {
    WidgetCenter::reloadTimelines("weeklyUsage");  // makes the folder to watch
    // Non-blocking, so that a missing event makes the read below fail at once instead of hanging
    // the test. The rename must therefore be done by the time reloadTimelines returns.
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(inotify_add_watch(fd, (container_ / "widget-reload").c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);

    WidgetCenter::reloadTimelines("weeklyUsage");

    alignas(inotify_event) char buffer[4096];
    const ssize_t length = read(fd, buffer, sizeof buffer);
    close(fd);
    ASSERT_GT(length, 0);
    bool movedIn = false;
    for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        if ((event->mask & IN_MOVED_TO) && event->len > 0 && std::string(event->name) == "weeklyUsage") movedIn = true;
        // The final name is only ever renamed onto, never written in place.
        if ((event->mask & IN_CLOSE_WRITE) && event->len > 0) {
            EXPECT_NE(std::string(event->name), "weeklyUsage");
        }
        // Records vary in size: a header, then len bytes of name including its zero padding. With
        // a 16-byte header, "weeklyUsage" needs 12 bytes with its terminator and is padded to 16,
        // so the next record starts 32 bytes on.
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    EXPECT_TRUE(movedIn);
}

TEST_F(WidgetCenterTest, NamesThatAreNotOneFileNameAreIgnored) {
    for (const char* name : {"", ".", "..", "../escape", "a/b", ".hidden"}) {
        EXPECT_NO_THROW(WidgetCenter::reloadTimelines(name)) << name;
        EXPECT_NO_THROW(WidgetCenter::postNotification(name)) << name;
    }
    EXPECT_TRUE(namesIn(container_ / "widget-reload").empty());
    EXPECT_TRUE(namesIn(container_ / "notify").empty());
    // Taken relative to widget-reload or notify, "../escape" would land here, directly in the
    // container, where the two folder listings above would not show it.
    EXPECT_FALSE(fs::exists(container_ / "escape"));
    EXPECT_FALSE(fs::exists(container_ / "widget-reload" / "a"));
}

TEST_F(WidgetCenterTest, WithoutAContainerRequestsAreDroppedQuietly) {
    Container::simulateMissingContainerForTesting(true);
    EXPECT_NO_THROW(WidgetCenter::reloadAllTimelines());
    EXPECT_NO_THROW(WidgetCenter::postNotification(kCredentialsChangedNotification));
    // container_ still holds the path found in SetUp, so this looks where the files would have
    // gone had the container been available.
    EXPECT_FALSE(fs::exists(container_ / "widget-reload"));
    EXPECT_FALSE(fs::exists(container_ / "notify"));
}

}  // namespace
}  // namespace tallimo
