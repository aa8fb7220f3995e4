#include "ui/app/StartupWarmup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/platform/Container.h"
#include "core/platform/Preferences.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;

// The load must open the very files the services read, or it only costs start-up time; the event
// loop hears when it is done.
TEST(StartupWarmupTest, OpensThePreferenceFilesTheServicesThenTakeFromTheCache) {
    testing::ensureQtApplication("test_ui_app");
    testing::TestEnvironment environment;
    ASSERT_TRUE(Container::configFolder() && Container::appGroupFolder());
    const auto filesIn = [](const fs::path& folder) {
        std::size_t count = 0;
        if (fs::exists(folder)) {
            for (const auto& entry : fs::directory_iterator(folder)) count += entry.path().extension() == ".sqlite";
        }
        return count;
    };
    ASSERT_EQ(filesIn(*Container::configFolder()), 0u);
    ASSERT_EQ(filesIn(*Container::appGroupFolder()), 0u);

    PreferencesLoad load;
    bool announced = false;
    QObject::connect(&load, &PreferencesLoad::loaded, [&] { announced = true; });
    load.notifyWhenLoaded();
    // Announced by the event loop even when the load was done before it ran.
    EXPECT_FALSE(announced);
    ASSERT_TRUE(testing::processEventsUntil([&] { return announced; }));
    EXPECT_TRUE(load.finished());
    EXPECT_EQ(load.waitingFolder().toStdString(), Container::appGroupFolder()->string());
    EXPECT_EQ(filesIn(*Container::configFolder()), 1u);
    EXPECT_EQ(filesIn(*Container::appGroupFolder()), 1u);
    EXPECT_TRUE(PreferencesSuite::standard());
    EXPECT_TRUE(PreferencesSuite::shared());
}

}  // namespace
}  // namespace tallimo
