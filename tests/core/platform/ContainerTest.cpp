/*
 * Checks where Container places its data and config folders, which permissions it creates them
 * with, and when it yields no folder. The tests steer it in two ways: through its static testing
 * overrides, or through HOME and the XDG variables when no override is set. Both are process-wide
 * state, so the fixture gives each test a fresh temporary root, records the environment before the
 * body runs, and undoes overrides and variables afterwards.
 */
#include "core/platform/Container.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace tallimo {
namespace {

namespace fs = std::filesystem;

// Yields 0 when stat fails, so a missing folder also fails a comparison with 0700. The mask keeps
// the set-id and sticky bits, so a stray one shows up as a difference too.
unsigned containerModeOf(const fs::path& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// A temporary root per test; the environment variables the defaults read are restored afterwards.
class ContainerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tallimo-container-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and
        // pattern holds the real folder name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            // The value is copied because a later setenv may invalidate getenv's pointer; nullopt
            // keeps an unset variable distinct from an empty one, so TearDown can unset it again.
            saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        }
    }
    void TearDown() override {
        Container::overrideRootForTesting({});
        Container::simulateMissingContainerForTesting(false);
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
        fs::remove_all(root_);
    }

    fs::path root_;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(ContainerTest, TheTestRootHoldsBothFoldersCreatedPrivate) {
    Container::overrideRootForTesting(root_);
    const auto group = Container::appGroupFolder();
    const auto config = Container::configFolder();
    ASSERT_TRUE(group && config);
    EXPECT_EQ(*group, root_ / "data" / "tallimo" / "group.org.pelmark.tallimo");
    EXPECT_EQ(*config, root_ / "config" / "tallimo");
    // The parent levels are listed as well, since each level created on the way down has to be
    // private, not just the last.
    for (const fs::path& folder : {*group, group->parent_path(), root_ / "data", *config, root_ / "config"}) {
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
        EXPECT_EQ(containerModeOf(folder), 0700u) << folder;
    }
    // Asking again finds the same folders.
    EXPECT_EQ(Container::appGroupFolder(), group);
}

TEST_F(ContainerTest, DefaultsFollowTheXdgVariablesAndTheHomeFolder) {
    struct Case {
        const char* name;
        std::optional<std::string> dataHome;  // relative to the root when set
        std::optional<std::string> configHome;
        fs::path expectedGroup;
        fs::path expectedConfig;
    };
    const Case cases[] = {
        {"xdg set", "xdgdata", "xdgconfig", "xdgdata/tallimo/group.org.pelmark.tallimo", "xdgconfig/tallimo"},
        {"xdg unset", std::nullopt, std::nullopt, "home/.local/share/tallimo/group.org.pelmark.tallimo",
         "home/.config/tallimo"},
    };
    for (const auto& c : cases) {
        // HOME is set for both rows, so the first shows the XDG values winning over it. The second
        // row passes only if the variables are read again on each call.
        setenv("HOME", (root_ / "home").c_str(), 1);
        if (c.dataHome)
            setenv("XDG_DATA_HOME", (root_ / *c.dataHome).c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        if (c.configHome)
            setenv("XDG_CONFIG_HOME", (root_ / *c.configHome).c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(Container::appGroupFolder(), root_ / c.expectedGroup) << c.name;
        EXPECT_EQ(Container::configFolder(), root_ / c.expectedConfig) << c.name;
        EXPECT_EQ(containerModeOf(root_ / c.expectedGroup), 0700u) << c.name;
    }
}

TEST_F(ContainerTest, RelativeXdgValuesAreIgnored) {
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", "relative/data", 1);
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ(Container::appGroupFolder(), root_ / "home/.local/share/tallimo/group.org.pelmark.tallimo");
    EXPECT_EQ(Container::configFolder(), root_ / "home/.config/tallimo");
}

TEST_F(ContainerTest, ExistingFoldersKeepTheirMode) {
    fs::create_directories(root_ / "data");
    // An explicit chmod, because the mode create_directories gives depends on the umask.
    ASSERT_EQ(chmod((root_ / "data").c_str(), 0755), 0);
    Container::overrideRootForTesting(root_);
    ASSERT_TRUE(Container::appGroupFolder());
    EXPECT_EQ(containerModeOf(root_ / "data"), 0755u);
    EXPECT_EQ(containerModeOf(root_ / "data" / "tallimo"), 0700u);
}

TEST_F(ContainerTest, NothingWhenTheFolderCannotBeMadeOrIsSimulatedMissing) {
    Container::overrideRootForTesting(root_);
    Container::simulateMissingContainerForTesting(true);
    EXPECT_FALSE(Container::appGroupFolder());
    // Must come before the simulation is lifted, as the successful call below creates this folder.
    EXPECT_FALSE(fs::exists(root_ / "data"));
    EXPECT_TRUE(Container::configFolder());  // only the container is simulated missing
    Container::simulateMissingContainerForTesting(false);
    EXPECT_TRUE(Container::appGroupFolder());

    // A file where a folder belongs.
    const fs::path blocked = root_ / "blocked";
    fs::create_directories(blocked);
    // The temporary stream closes at the end of the statement, leaving a regular file where the
    // data folder would go, which blocks creation whatever the user's permissions.
    std::ofstream(blocked / "data") << "not a folder";
    Container::overrideRootForTesting(blocked);
    EXPECT_FALSE(Container::appGroupFolder());
}

}  // namespace
}  // namespace tallimo
