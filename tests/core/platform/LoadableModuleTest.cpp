// The trusted loader refuses every plug-in that someone other than root or this user could have
// placed or changed, names the path and the reason, and runs nothing of a refused file; the file it
// checked is the file it loads. The plug-in folder is found from the running program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "core/platform/LoadableModule.h"
#include "core/platform/PluginFolder.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;

const fs::path kPlugins = fs::path(TALLIMO_BINARY_DIR) / "test-loadable-plugins";
constexpr uid_t kNobody = 65534;

class LoadableModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tallimo-loadable-XXXXXX";
        root_ = ::mkdtemp(pattern);
        markers_ = root_ / "markers";
        fs::create_directory(markers_);
        ::setenv("TALLIMO_TEST_MARKER_DIR", markers_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TALLIMO_TEST_MARKER_DIR");
        std::error_code error;
        fs::remove_all(root_, error);
    }
    /// A fresh copy of a test plug-in build ("checked" or "swapped") at `to`, mode 0644.
    fs::path copy(const char* build, const fs::path& to) {
        fs::create_directories(to.parent_path());
        fs::copy_file(kPlugins / ("test_loadable_" + std::string(build) + ".so"), to,
                      fs::copy_options::overwrite_existing);
        fs::permissions(to, fs::perms(0644));
        return to;
    }
    bool ran(const char* build) const { return fs::exists(markers_ / build); }
    static std::string nameOf(const LoadableModule& module) {
        auto name = reinterpret_cast<const char* (*)()>(module.symbol("tallimo_test_plugin_name"));
        return name ? name() : "";
    }

    fs::path root_;
    fs::path markers_;
};

TEST_F(LoadableModuleTest, refusesWhatOthersCouldHaveChangedAndRunsNothingOfIt) {
    using enum LoadableModule::Problem;
    const bool canChown = ::geteuid() == 0;
    const fs::path trusted = root_ / "trusted";
    const fs::path open = root_ / "open";  // writable by everyone, no sticky bit
    fs::create_directories(trusted);
    fs::create_directories(open);
    fs::permissions(open, fs::perms(0777));

    struct Case {
        const char* name;
        std::function<fs::path()> make;  // builds the case and gives the path to load
        LoadableModule::Problem problem;
        std::function<std::string(const fs::path&)> reason;
        bool needsChown = false;
    };
    const Case cases[] = {
        {"a link in a folder writable by others",
         [&] {
             fs::create_symlink(copy("swapped", trusted / "real.so"), open / "link.so");
             return open / "link.so";
         },
         untrustedFolder,
         [&](const fs::path&) { return "the folder " + open.string() + " may be changed by other users"; }},
        {"a link in a trusted folder",
         [&] {
             fs::create_symlink(copy("swapped", trusted / "target.so"), trusted / "link.so");
             return trusted / "link.so";
         },
         symbolicLink, [](const fs::path& p) { return p.string() + " is a symbolic link"; }},
        {"a file in a folder writable by others", [&] { return copy("swapped", open / "plain.so"); }, untrustedFolder,
         [&](const fs::path&) { return "the folder " + open.string() + " may be changed by other users"; }},
        {"a file in a folder writable by its group",
         [&] {
             const fs::path group = root_ / "group";
             fs::create_directories(group);
             fs::permissions(group, fs::perms(0775));
             return copy("swapped", group / "plain.so");
         },
         untrustedFolder,
         [&](const fs::path& p) { return "the folder " + p.parent_path().string() + " may be changed"; }},
        {"a file under a link to a folder, the link in a folder writable by others",
         [&] {
             copy("swapped", trusted / "inner" / "plain.so");
             fs::create_directory_symlink(trusted / "inner", open / "folder-link");
             return open / "folder-link" / "plain.so";
         },
         untrustedFolder,
         [&](const fs::path&) { return "the folder " + open.string() + " may be changed by other users"; }},
        {"a file writable by its group",
         [&] {
             const auto file = copy("swapped", trusted / "group-writable.so");
             fs::permissions(file, fs::perms(0664));
             return file;
         },
         untrustedFile, [](const fs::path& p) { return p.string() + " may be changed by other users"; }},
        {"a file of another user",
         [&] {
             const auto file = copy("swapped", trusted / "nobodys.so");
             EXPECT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
             return file;
         },
         untrustedFile, [](const fs::path& p) { return p.string() + " belongs to another user"; }, true},
        {"a file in a folder of another user",
         [&] {
             const auto file = copy("swapped", root_ / "nobodys-folder" / "plain.so");
             EXPECT_EQ(::chown(file.parent_path().c_str(), kNobody, kNobody), 0);
             return file;
         },
         untrustedFolder,
         [](const fs::path& p) { return "the folder " + p.parent_path().string() + " belongs to another user"; }, true},
        {"a pipe",
         [&] {
             EXPECT_EQ(::mkfifo((trusted / "pipe.so").c_str(), 0600), 0);
             return trusted / "pipe.so";
         },
         notRegularFile, [](const fs::path& p) { return p.string() + " is not a regular file"; }},
        {"nothing there", [&] { return trusted / "missing.so"; }, missing,
         [](const fs::path& p) { return "there is no file at " + p.string(); }},
        {"a file that is no library",
         [&] {
             std::ofstream(trusted / "text.so") << std::string(256, '#');
             fs::permissions(trusted / "text.so", fs::perms(0644));
             return trusted / "text.so";
         },
         unloadable, [](const fs::path& p) { return p.string() + ": invalid ELF header"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsChown && !canChown) continue;  // only root can give a file away
        const fs::path path = c.make();
        bool checked = false;
        auto module = LoadableModule::open(path, [&] { checked = true; });
        EXPECT_EQ(module.handle, nullptr);
        EXPECT_EQ(module.problem, c.problem);
        EXPECT_NE(module.reason.find(c.reason(path)), std::string::npos) << module.reason;
        EXPECT_EQ(module.reason.find("/proc/self/fd"), std::string::npos) << module.reason;
        EXPECT_EQ(checked, c.problem == unloadable) << "only a file that passed every check reaches the loader";
        EXPECT_FALSE(ran("swapped")) << "nothing of a refused file runs";
    }

    // The same file in a trusted folder loads, and its code runs then (so the marker means something).
    const auto module = LoadableModule::open(copy("swapped", trusted / "fine.so"));
    ASSERT_NE(module.handle, nullptr) << module.reason;
    EXPECT_EQ(nameOf(module), "swapped");
    EXPECT_TRUE(ran("swapped"));
}

TEST_F(LoadableModuleTest, theCheckedFileIsTheLoadedFileWhenTheNameIsSwappedInBetween) {
    const fs::path folder = root_ / "plug-ins";
    const fs::path path = copy("checked", folder / "plugin.so");
    const fs::path other = copy("swapped", folder / "other.so");

    auto module = LoadableModule::open(path, [&] { fs::rename(other, path); });
    ASSERT_NE(module.handle, nullptr) << module.reason;
    EXPECT_EQ(nameOf(module), "checked") << "the descriptor that was checked is what loads, not the name";
    EXPECT_TRUE(ran("checked"));
    EXPECT_FALSE(ran("swapped"));
    EXPECT_EQ(module.path, path);

    // Unloaded, its descriptor's number still names it to the dynamic loader: the next file must
    // not be handed the library loaded before.
    module.close();
    const auto next = LoadableModule::open(copy("swapped", folder / "next.so"));
    ASSERT_NE(next.handle, nullptr) << next.reason;
    EXPECT_EQ(nameOf(next), "swapped");
}

TEST(PluginFolderTest, plugInsAreFoundFromTheRunningProgramUnlessAFolderIsFixed) {
    const fs::path program = "/opt/some prefix/bin/tallimo-widgets";
    EXPECT_EQ(pluginFolder(program), "/opt/some prefix/lib/tallimo");
    EXPECT_EQ(pluginCandidates("quorvel.so", program, {}),
              (std::vector<fs::path>{"/opt/some prefix/lib/tallimo/quorvel.so", "/opt/some prefix/bin/quorvel.so"}));
    EXPECT_EQ(pluginCandidates("quorvel.so", program, "/usr/lib/tallimo"),
              std::vector<fs::path>{"/usr/lib/tallimo/quorvel.so"});
    EXPECT_TRUE(pluginCandidates("quorvel.so", {}, {}).empty());
    EXPECT_EQ(runningProgram(), fs::read_symlink("/proc/self/exe"));
    EXPECT_TRUE(configuredPluginFolder().empty()) << "the usual build fixes no folder";
}

}  // namespace
}  // namespace tallimo
