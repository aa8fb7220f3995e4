// The trusted loader refuses every plug-in that someone other than root or this user could have
// placed or changed, names the path and the reason, and runs nothing of a refused file; the file it
// checked is the file it loads. The plug-in folder is found from the running program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "core/platform/LoadableModule.h"
#include "core/platform/PluginFolder.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;

// Holds the built test plug-ins. The tests load copies and leave these alone, so a case can change
// owner, mode or name without spoiling the build for the next one.
const fs::path kPlugins = fs::path(TALLIMO_BINARY_DIR) / "test-loadable-plugins";
// Serves as user id and as group id in the chown calls; the refusals need it to be neither root
// nor the user running the tests.
constexpr uid_t kNobody = 65534;

// Gives each test its own folder tree and a marker folder, whose path goes into the environment
// before anything is loaded. A plug-in whose code runs leaves a file there named after its build,
// which is how a test sees that code ran even when loading reports failure.
class LoadableModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to be a writable array, because mkdtemp replaces the X's in place. The folder it
        // makes has mode 0700, so the root itself gives no reason for a refusal.
        char pattern[] = "/tmp/tallimo-loadable-XXXXXX";
        root_ = ::mkdtemp(pattern);
        markers_ = root_ / "markers";
        fs::create_directory(markers_);
        ::setenv("TALLIMO_TEST_MARKER_DIR", markers_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TALLIMO_TEST_MARKER_DIR");
        // With an error code, remove_all reports a failed clean-up here instead of throwing out of
        // TearDown.
        std::error_code error;
        fs::remove_all(root_, error);
    }
    /// A fresh copy of a test plug-in build ("checked" or "swapped") at `to`, mode 0644.
    fs::path copy(const char* build, const fs::path& to) {
        // New parent folders get their mode from the umask, so a test that depends on a folder's
        // mode sets it after this call.
        fs::create_directories(to.parent_path());
        fs::copy_file(kPlugins / ("test_loadable_" + std::string(build) + ".so"), to,
                      fs::copy_options::overwrite_existing);
        // copy_file takes over the mode of the build's file, which a umask of 002 would leave
        // writable by the group. Setting 0644 keeps the build's umask out of the verdict.
        fs::permissions(to, fs::perms(0644));
        return to;
    }
    // Markers are not cleared within a test, so once a build has run this stays true until
    // TearDown.
    bool ran(const char* build) const { return fs::exists(markers_ / build); }
    // Calls into the loaded library, so the module must still be open. A missing symbol gives an
    // empty string, which matches no build's name.
    static std::string nameOf(const LoadableModule& module) {
        auto name = reinterpret_cast<const char* (*)()>(module.symbol("tallimo_test_plugin_name"));
        return name ? name() : "";
    }

    fs::path root_;
    fs::path markers_;
};

// Each row builds one path and expects one problem, with a reason that names the path at fault.
// The load at the end is the counterpart: without it, a plug-in that never wrote its marker would
// pass every row.
TEST_F(LoadableModuleTest, refusesWhatOthersCouldHaveChangedAndRunsNothingOfIt) {
    using enum LoadableModule::Problem;
    const bool canChown = ::geteuid() == 0;
    const fs::path trusted = root_ / "trusted";
    const fs::path open = root_ / "open";  // writable by everyone, no sticky bit
    fs::create_directories(trusted);
    fs::create_directories(open);
    // Set separately because the umask applies to create_directories: under 022 the folder would
    // come out as 0755 and be no case at all.
    fs::permissions(open, fs::perms(0777));

    struct Case {
        const char* name;
        std::function<fs::path()> make;  // builds the case and gives the path to load
        LoadableModule::Problem problem;
        // A function of the path, since the path is known only once make has run.
        std::function<std::string(const fs::path&)> reason;
        bool needsChown = false;
    };
    // The rows share the two folders, so each uses its own file names, and the rows for a missing
    // file rely on no other row creating missing.so.
    const Case cases[] = {
        {"a link in a folder writable by others",
         [&] {
             // Two things are wrong here, the link and its folder, and the folder is what must be
             // reported. The next row has only the link wrong.
             fs::create_symlink(copy("swapped", trusted / "real.so"), open / "link.so");
             return open / "link.so";
         },
         untrustedFolder,
         [&](const fs::path&) { return "the folder " + open.string() + " may be changed by other users"; }},
        {"a link in a trusted folder",
         [&] {
             // The target alone would be accepted, so the refusal can come only from the link.
             fs::create_symlink(copy("swapped", trusted / "target.so"), trusted / "link.so");
             return trusted / "link.so";
         },
         symbolicLink, [](const fs::path& p) { return p.string() + " is a symbolic link"; }},
        {"a file in a folder writable by others", [&] { return copy("swapped", open / "plain.so"); }, untrustedFolder,
         [&](const fs::path&) { return "the folder " + open.string() + " may be changed by other users"; }},
        {"a file under a link to a folder, the link in a folder writable by others",
         [&] {
             // The real location, trusted/inner, has nothing wrong with it. Only the path as
             // written passes through the open folder, so resolving links before checking would
             // miss the case.
             copy("swapped", trusted / "inner" / "plain.so");
             fs::create_directory_symlink(trusted / "inner", open / "folder-link");
             return open / "folder-link" / "plain.so";
         },
         untrustedFolder,
         [&](const fs::path&) { return "the folder " + open.string() + " may be changed by other users"; }},
        {"a file writable by everyone",
         [&] {
             const auto file = copy("swapped", trusted / "open.so");
             // 0646 gives write to others but not to the group, so the verdict cannot come from
             // the group rules.
             fs::permissions(file, fs::perms(0646));
             return file;
         },
         untrustedFile, [](const fs::path& p) { return p.string() + " may be changed by other users"; }},
        {"a file of another user",
         [&] {
             const auto file = copy("swapped", trusted / "nobodys.so");
             // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda
             // has to return a path.
             EXPECT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
             return file;
         },
         untrustedFile, [](const fs::path& p) { return p.string() + " belongs to another user"; }, true},
        {"a file in a folder of another user",
         [&] {
             const auto file = copy("swapped", root_ / "nobodys-folder" / "plain.so");
             // Only the folder changes hands; the file in it still belongs to this user with mode
             // 0644.
             EXPECT_EQ(::chown(file.parent_path().c_str(), kNobody, kNobody), 0);
             return file;
         },
         untrustedFolder,
         [](const fs::path& p) { return "the folder " + p.parent_path().string() + " belongs to another user"; }, true},
        {"a pipe",
         [&] {
             // Opening a pipe for reading normally waits for a writer, so a loader that did this
             // plainly would hang here. Mode 0600 leaves the file type as the only fault.
             EXPECT_EQ(::mkfifo((trusted / "pipe.so").c_str(), 0600), 0);
             return trusted / "pipe.so";
         },
         notRegularFile, [](const fs::path& p) { return p.string() + " is not a regular file"; }},
        {"nothing there", [&] { return trusted / "missing.so"; }, missing,
         [](const fs::path& p) { return "there is no file at " + p.string(); }},
        {"nothing there, in a folder writable by others", [&] { return open / "missing.so"; }, missing,
         [](const fs::path& p) { return "there is no file at " + p.string(); }},
        {"a file that is no library",
         [&] {
             // The stream is a temporary, so the text is written and closed before the file is
             // loaded. At 256 bytes it is longer than an ELF header, so the dynamic loader
             // complains about the content, not about a short file.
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
        // The callback passed to open runs after the checks and before the dynamic loader, so this
        // flag shows how far a file got.
        bool checked = false;
        auto module = LoadableModule::open(path, [&] { checked = true; });
        EXPECT_EQ(module.handle, nullptr);
        EXPECT_EQ(module.problem, c.problem);
        // Searches for a part of the reason, since a refusal may go on to say what to change.
        EXPECT_NE(module.reason.find(c.reason(path)), std::string::npos) << module.reason;
        // The file is loaded through its descriptor, and the dynamic loader's own message could
        // name that; the reader must see the path that was asked for.
        EXPECT_EQ(module.reason.find("/proc/self/fd"), std::string::npos) << module.reason;
        EXPECT_EQ(checked, c.problem == unloadable) << "only a file that passed every check reaches the loader";
        // The marker would outlast its row, so if several rows fail here, the first one is the
        // culprit.
        EXPECT_FALSE(ran("swapped")) << "nothing of a refused file runs";
    }

    // The same file in a trusted folder loads, and its code runs then (so the marker means something).
    const auto module = LoadableModule::open(copy("swapped", trusted / "fine.so"));
    ASSERT_NE(module.handle, nullptr) << module.reason;
    EXPECT_EQ(nameOf(module), "swapped");
    EXPECT_TRUE(ran("swapped"));
}

// A refusal by owner or mode says what to change: who must own the path (this user, by name, or
// root) and that nobody else may write it, with the command that takes the others' write away.
TEST_F(LoadableModuleTest, aRefusalByOwnerOrModeSaysWhoMustOwnThePathAndThatNobodyElseMayWriteIt) {
    using enum LoadableModule::Problem;
    passwd* me = ::getpwuid(::geteuid());
    ASSERT_NE(me, nullptr);
    // Copies the name at once, because getpwuid may return static storage that a later call
    // overwrites, such as the lookup of the other user below.
    const std::string rule =
        "belong to you (" + std::string(me->pw_name) + ") or to root and that nobody else may write";
    const fs::path open = root_ / "open";
    fs::create_directories(open);
    fs::permissions(open, fs::perms(0777));
    struct Case {
        const char* name;
        std::function<fs::path()> make;
        LoadableModule::Problem problem;
        // A mode refusal has to give the chmod command for the path at fault, the folder or the
        // file; an owner refusal has to name the present owner.
        std::function<std::string(const fs::path&)> change;  // what the reason tells to change
        bool needsChown = false;
    };
    const Case cases[] = {
        {"a folder writable by others", [&] { return copy("swapped", open / "plain.so"); }, untrustedFolder,
         [&](const fs::path&) { return "chmod go-w '" + open.string() + "'"; }},
        {"a file writable by others",
         [&] {
             const auto file = copy("swapped", root_ / "trusted" / "open.so");
             fs::permissions(file, fs::perms(0646));
             return file;
         },
         untrustedFile, [](const fs::path& p) { return "chmod go-w '" + p.string() + "'"; }},
        {"a folder of another user",
         [&] {
             const auto file = copy("swapped", root_ / "nobodys-folder" / "plain.so");
             EXPECT_EQ(::chown(file.parent_path().c_str(), kNobody, kNobody), 0);
             return file;
         },
         untrustedFolder,
         [](const fs::path& p) {
             return "the folder " + p.parent_path().string() + " belongs to another user (" +
                    ::getpwuid(kNobody)->pw_name + ")";
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsChown && ::geteuid() != 0) continue;  // only root can give a folder away
        const fs::path path = c.make();
        const auto module = LoadableModule::open(path);
        EXPECT_EQ(module.problem, c.problem) << module.reason;
        // The rule is the same for all rows, whether owner or mode was at fault; only the text
        // from change differs.
        EXPECT_NE(module.reason.find(rule), std::string::npos) << module.reason;
        EXPECT_NE(module.reason.find(c.change(path)), std::string::npos) << module.reason;
    }
}

// Where each user has a group of their own (umask 002), the install's folders are writable by that
// group: trusted while the group is its owner's alone, refused once anyone else could write through it.
TEST_F(LoadableModuleTest, aPathWritableByItsGroupIsTrustedOnlyWhileTheGroupIsItsOwnersAlone) {
    using enum LoadableModule::Problem;
    const uid_t me = ::geteuid();
    // Appears only in the made-up member lists, so no such account has to exist.
    constexpr uid_t kOther = 4242;
    // After the name come the users who have the group as their primary group, then the users
    // listed as its members.
    const GroupMembers own{"own", {me}, {}};
    struct Case {
        const char* name;
        std::optional<GroupMembers> group;
        fs::perms upper;   // the folder above the plug-in's folder
        fs::perms folder;  // the plug-in's folder
        fs::perms file;
        LoadableModule::Problem problem;  // none: it loads
        const char* atFault;              // "upper", "folder" or "file"
    };
    // In each refused row just one level has a write bit that is not allowed, so atFault is
    // unambiguous. In the shared primary group row, upper is 0775 while the folder is 0755 and the
    // file 0644, so upper must be named. In the last row both folders are 0775 but the group is
    // the owner's own, which leaves the file's 0666.
    const Case cases[] = {
        {"the owner's own group", own, fs::perms(0775), fs::perms(0775), fs::perms(0664), none, ""},
        {"the owner's own group, listing the owner", GroupMembers{"own", {me}, {me}}, fs::perms(0755), fs::perms(0775),
         fs::perms(0644), none, ""},
        {"a group listing another member", GroupMembers{"team", {me}, {me, kOther}}, fs::perms(0755), fs::perms(0775),
         fs::perms(0644), untrustedFolder, "folder"},
        {"a group listing a name no user has", GroupMembers{"team", {me}, {static_cast<uid_t>(-1)}}, fs::perms(0755),
         fs::perms(0775), fs::perms(0644), untrustedFolder, "folder"},
        {"another user's primary group too", GroupMembers{"shared", {me, kOther}, {}}, fs::perms(0775), fs::perms(0755),
         fs::perms(0644), untrustedFolder, "upper"},
        {"a group that is nobody's primary group", GroupMembers{"program", {}, {me}}, fs::perms(0755), fs::perms(0775),
         fs::perms(0644), untrustedFolder, "folder"},
        {"a group the system does not know", std::nullopt, fs::perms(0755), fs::perms(0775), fs::perms(0644),
         untrustedFolder, "folder"},
        {"writable by everyone, the group the owner's own", own, fs::perms(0755), fs::perms(0777), fs::perms(0644),
         untrustedFolder, "folder"},
        {"the file writable by a shared group", GroupMembers{"shared", {me, kOther}, {}}, fs::perms(0755),
         fs::perms(0755), fs::perms(0664), untrustedFile, "file"},
        {"the file writable by everyone", own, fs::perms(0775), fs::perms(0775), fs::perms(0666), untrustedFile,
         "file"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A tree per row, such as case-0/plug-ins/plugin.so, keeps one row's modes away from the
        // next.
        const fs::path upper = root_ / ("case-" + std::to_string(index++));
        const fs::path folder = upper / "plug-ins";
        const fs::path file = copy("swapped", folder / "plugin.so");
        // The modes are set after copy, which itself sets 0644 and creates the folders under the
        // umask.
        fs::permissions(file, c.file);
        fs::permissions(folder, c.folder);
        fs::permissions(upper, c.upper);
        std::vector<gid_t> asked;
        // Gives the row's group whatever id is asked for, so the ids are recorded and compared
        // afterwards with the group this process gives to what it creates.
        const GroupLookup groups = [&](gid_t gid) {
            asked.push_back(gid);
            return c.group;
        };
        auto module = LoadableModule::open(file, {}, groups);
        for (const gid_t gid : asked) EXPECT_EQ(gid, ::getegid()) << "asked about a group the path does not have";
        EXPECT_EQ(module.problem, c.problem) << module.reason;
        if (c.problem == none) {
            EXPECT_NE(module.handle, nullptr) << module.reason;
            EXPECT_EQ(nameOf(module), "swapped");
            module.close();
            continue;
        }
        EXPECT_EQ(module.handle, nullptr);
        // Comparing with a std::string compares the text; two plain character pointers would
        // compare addresses.
        const std::string atFault = c.atFault == std::string("file")    ? file.string()
                                    : c.atFault == std::string("upper") ? "the folder " + upper.string()
                                                                        : "the folder " + folder.string();
        EXPECT_TRUE(module.reason.starts_with(atFault + " may be changed by other users")) << module.reason;
        // The row's name decides whether this check applies: a row with "everyone" in its name is
        // refused whatever the group, and an unknown group has no name to report. Renaming a row
        // can therefore switch the check on or off.
        if (c.group && std::string(c.name).find("everyone") == std::string::npos) {
            EXPECT_NE(module.reason.find("its group " + c.group->name), std::string::npos) << module.reason;
        }
    }
}

// The system's own databases, where the test may make a path's group another (as root): root's
// group has no member but root, and nobody's is nobody's.
TEST_F(LoadableModuleTest, theSystemsGroupsDecideWhoMayWriteThroughAGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another group";
    const auto rootGroup = systemGroups()(0);
    ASSERT_TRUE(rootGroup);
    // Holds where root is the only account with group 0 as its primary group.
    EXPECT_EQ(rootGroup->primaryOf, std::vector<uid_t>{0});
    const fs::path own = copy("swapped", root_ / "root-group" / "plugin.so");
    fs::permissions(own.parent_path(), fs::perms(0775));
    auto module = LoadableModule::open(own);
    EXPECT_NE(module.handle, nullptr) << module.reason;
    module.close();

    const fs::path others = copy("swapped", root_ / "nobodys-group" / "plugin.so");
    fs::permissions(others.parent_path(), fs::perms(0775));
    // The owner stays root and the mode stays 0775, so compared with the folder that loaded above
    // only the group differs.
    ASSERT_EQ(::chown(others.parent_path().c_str(), 0, kNobody), 0);
    const auto refused = LoadableModule::open(others);
    EXPECT_EQ(refused.problem, LoadableModule::Problem::untrustedFolder);
    EXPECT_TRUE(refused.reason.starts_with("the folder " + others.parent_path().string() +
                                           " may be changed by other users through its group"))
        << refused.reason;
}

// Swaps the name in the gap between check and load, which the callback makes repeatable without a
// race.
TEST_F(LoadableModuleTest, theCheckedFileIsTheLoadedFileWhenTheNameIsSwappedInBetween) {
    const fs::path folder = root_ / "plug-ins";
    const fs::path path = copy("checked", folder / "plugin.so");
    const fs::path other = copy("swapped", folder / "other.so");

    // The rename makes path name the "swapped" file, while the file that was checked lives on
    // through the open descriptor. Loading by name would give "swapped".
    auto module = LoadableModule::open(path, [&] { fs::rename(other, path); });
    ASSERT_NE(module.handle, nullptr) << module.reason;
    EXPECT_EQ(nameOf(module), "checked") << "the descriptor that was checked is what loads, not the name";
    EXPECT_TRUE(ran("checked"));
    EXPECT_FALSE(ran("swapped"));
    EXPECT_EQ(module.path, path);

    // Unloaded, its descriptor's number still names it to the dynamic loader: the next file must
    // not be handed the library loaded before.
    module.close();
    // Closing frees the lowest descriptor number for reuse, so this file can arrive under the same
    // descriptor path as the one before. A result of "checked" would mean the old library was
    // handed out again.
    const auto next = LoadableModule::open(copy("swapped", folder / "next.so"));
    ASSERT_NE(next.handle, nullptr) << next.reason;
    EXPECT_EQ(nameOf(next), "swapped");
}

// The candidates are worked out from the paths alone, so the program and folders named here need
// not exist. The space in the prefix shows that a path is kept whole.
TEST(PluginFolderTest, plugInsAreFoundFromTheRunningProgramUnlessAFolderIsFixed) {
    const fs::path program = "/opt/some prefix/bin/tallimo-widgets";
    EXPECT_EQ(pluginFolder(program), "/opt/some prefix/lib/tallimo");
    // The order matters: the installed folder comes first, then the program's own folder.
    EXPECT_EQ(pluginCandidates("quorvel.so", program, {}),
              (std::vector<fs::path>{"/opt/some prefix/lib/tallimo/quorvel.so", "/opt/some prefix/bin/quorvel.so"}));
    // A fixed folder replaces both places, even though the program is known.
    EXPECT_EQ(pluginCandidates("quorvel.so", program, "/usr/lib/tallimo"),
              std::vector<fs::path>{"/usr/lib/tallimo/quorvel.so"});
    // With neither a program nor a fixed folder there is nothing to search, not a bare file name
    // that would depend on the working directory.
    EXPECT_TRUE(pluginCandidates("quorvel.so", {}, {}).empty());
    EXPECT_EQ(runningProgram(), fs::read_symlink("/proc/self/exe"));
    // Depends on how the tests were built: a build that fixes a folder fails here.
    EXPECT_TRUE(configuredPluginFolder().empty()) << "the usual build fixes no folder";
}

}  // namespace
}  // namespace tallimo
