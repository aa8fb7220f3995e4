/*
 * Checks that a file is replaced whole through a temporary in the target's folder, and that the
 * temporary goes away on success, on failure and after its writer was killed. Each fixture test
 * works in a fresh folder under a known umask. Killed writers are played by forked children that
 * stop after a partial write, and leftovers are recognised by the process id in their name, so the
 * test of name parsing underpins the other checks.
 */
#include "core/platform/AtomicFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "core/platform/Container.h"
#include "tests/support/ChildProcesses.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;

// Masking with 07777 drops the file type and keeps the permission bits with setuid, setgid and
// sticky. A failed stat gives 0, which matches none of the modes expected here.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

std::string contentsOf(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// A name counts as a temporary when a writer's process id can be read from it; 0 means it has
// none.
std::vector<std::string> temporariesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        if (AtomicFile::temporaryFileWriter(name) != 0) names.push_back(name);
    }
    return names;
}

// A process id that no longer runs: a child that has ended and been reaped.
pid_t endedProcessId() {
    // Reaping matters: a child that has ended but was not waited for still holds its id and would
    // look alive. The child leaves with _exit so it runs none of the parent's exit handlers.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    testing::waitForProcess(child);
    return child;
}

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tallimo-atomic-XXXXXX").string();
        // mkdtemp replaces the X's in the buffer itself, so the path is taken from pattern
        // afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        // The umask belongs to the whole process and tests change it, so the old one is kept for
        // TearDown.
        savedMask_ = ::umask(0077);
    }
    void TearDown() override {
        ::umask(savedMask_);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Starts a writer that has written part of `target`'s new contents and then stops for good.
    pid_t startWriterThatStopsMidWrite(const fs::path& target) {
        int ready[2];
        if (::pipe(ready) != 0) return -1;
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            AtomicFile file(target, 0600);
            file.append("half of the");
            const char byte = 1;
            // The byte tells the parent that the temporary exists and has contents. Killing the
            // child before that could leave nothing to find.
            if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
            // The child must not return: that would run AtomicFile's destructor and remove the
            // temporary. The caller has to kill and reap it.
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        // The parent has closed its own write end, so a child that dies early gives end of file
        // here, and -1 is returned instead of waiting forever.
        const bool wrote = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        return wrote ? child : -1;
    }

    fs::path folder_;
    mode_t savedMask_ = 0;
};

TEST_F(AtomicFileTest, ReplacesTheContentsWithExactlyTheModeAsked) {
    struct Case {
        mode_t umask;
        mode_t mode;
    };
    // Each umask but the last would change the mode if merely passed to open: 0644 under 0077
    // becomes 0600, and 0600 under 0277 becomes 0400.
    for (const Case c : {Case{0077, 0644}, Case{0022, 0600}, Case{0277, 0600}, Case{0, 0600}}) {
        ::umask(c.umask);
        const fs::path target = folder_ / "entry";
        fs::remove(target);
        AtomicFile::write(target, "first", c.mode);
        AtomicFile::write(target, "second, longer", c.mode);
        EXPECT_EQ(contentsOf(target), "second, longer");
        EXPECT_EQ(modeOf(target), static_cast<unsigned>(c.mode)) << std::oct << c.umask;
        EXPECT_TRUE(temporariesIn(folder_).empty());
    }
}

TEST_F(AtomicFileTest, EveryFailureRemovesItsTemporary) {
    // The rename fails: a non-empty folder holds the target's name.
    fs::create_directory(folder_ / "occupied");
    std::ofstream(folder_ / "occupied" / "inside") << "x";
    EXPECT_THROW(AtomicFile::write(folder_ / "occupied", "text", 0600), std::system_error);
    EXPECT_TRUE(temporariesIn(folder_).empty());
    EXPECT_TRUE(fs::is_directory(folder_ / "occupied"));

    // The temporary cannot even be made.
    EXPECT_THROW(AtomicFile::write(folder_ / "missing" / "entry", "text", 0600), std::system_error);

    // Abandoned before commit (an exception on the caller's side).
    {
        AtomicFile file(folder_ / "entry", 0600);
        file.append("partial");
        // Shows that the temporary did exist, so the empty folder after the scope means the
        // destructor removed it.
        EXPECT_TRUE(fs::exists(file.temporaryPath()));
    }
    EXPECT_TRUE(temporariesIn(folder_).empty());
    EXPECT_FALSE(fs::exists(folder_ / "entry"));
}

TEST_F(AtomicFileTest, TemporariesOfKilledWritersAreRemovedByTheNextWrite) {
    const fs::path target = folder_ / "0123abcd";
    for (int i = 0; i < 5; ++i) {
        const pid_t writer = startWriterThatStopsMidWrite(target);
        ASSERT_GT(writer, 0);
        testing::killAndReap(writer);
        // Each writer removes what the one killed before it left, so they never pile up.
        ASSERT_EQ(temporariesIn(folder_).size(), 1u);
    }
    // The cooldown store's earlier name (".<key>.<pid>.tmp") of a writer that is gone.
    const std::string legacy = ".0123abcd." + std::to_string(endedProcessId()) + ".tmp";
    // Up to three temporaries can be present at the write below: the last killed writer's, this
    // one and the running writer's. Only the last may remain.
    std::ofstream(folder_ / legacy) << "1";
    // A writer that still runs keeps its temporary.
    const pid_t running = startWriterThatStopsMidWrite(folder_ / "other");
    ASSERT_GT(running, 0);

    AtomicFile::write(target, "whole", 0600);

    const auto left = temporariesIn(folder_);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(AtomicFile::temporaryFileWriter(left.front()), running);
    EXPECT_EQ(contentsOf(target), "whole");
    // Kept until after the checks, since the running writer's temporary is spared only while its
    // process is alive.
    testing::killAndReap(running);
}

TEST(AtomicFileNames, OnlyTemporaryNamesNameAWriter) {
    struct Case {
        const char* name;
        pid_t writer;
    };
    // The id is the number in the last dotted part before ".tmp", up to a dash, so
    // ".a.b.c.9-1.tmp" gives 9. A missing leading dot, an empty entry name, nothing after the
    // dash, an id of 0 or one too large for pid_t gives 0.
    for (const Case c :
         {Case{".entry.123-4.tmp", 123}, Case{".0a1b.77.tmp", 77}, Case{".a.b.c.9-1.tmp", 9},
          Case{"entry.123-4.tmp", 0}, Case{".entry.tmp", 0}, Case{".entry.12x.tmp", 0}, Case{".entry.-4.tmp", 0},
          Case{".entry.12-.tmp", 0}, Case{".entry.123-4.tmpx", 0}, Case{".entry.0.tmp", 0},
          Case{".entry.99999999999.tmp", 0}, Case{"..5.tmp", 0}, Case{"entry", 0}}) {
        EXPECT_EQ(AtomicFile::temporaryFileWriter(c.name), c.writer) << c.name;
    }
}

TEST_F(AtomicFileTest, CreatedFoldersTakeTheModeAskedWhateverTheUmask) {
    ::umask(0277);
    // Under umask 0277 a plain mkdir with 0700 gives 0500, a folder an ordinary user cannot create
    // "b" in, so "a" needs its mode set before the next level is made.
    const fs::path nested = folder_ / "a" / "b";
    ASSERT_TRUE(Container::createFolders(nested, 0700));
    EXPECT_EQ(modeOf(folder_ / "a"), 0700u);
    EXPECT_EQ(modeOf(nested), 0700u);
    // An existing folder keeps its own mode.
    fs::permissions(nested, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    ASSERT_TRUE(Container::createFolders(nested, 0700));
    EXPECT_EQ(modeOf(nested), 0750u);
    std::ofstream(folder_ / "file") << "x";
    // A file in the folder's place is reported as failure, not taken for an existing folder.
    EXPECT_FALSE(Container::createFolders(folder_ / "file", 0700));
}

}  // namespace
}  // namespace tallimo
