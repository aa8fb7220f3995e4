#include "ui/app/StartupWarmup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/platform/Container.h"
#include "core/platform/Preferences.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;

// The warm-up must open the very files the services read, or it only costs start-up time.
TEST(StartupWarmupTest, OpensThePreferenceFilesTheServicesThenTakeFromTheCache) {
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

    { StartupWarmup warmup(&StartupWarmup::openPreferences); }
    EXPECT_EQ(filesIn(*Container::configFolder()), 1u);
    EXPECT_EQ(filesIn(*Container::appGroupFolder()), 1u);
    EXPECT_TRUE(PreferencesSuite::standard());
    EXPECT_TRUE(PreferencesSuite::shared());
}

}  // namespace
}  // namespace tallimo
