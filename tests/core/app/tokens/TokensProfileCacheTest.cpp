/*
 * Checks how a profile is stored on disk and read back, using a real folder in the test container.
 * The user name becomes a lower-case file name, and a later read gives back an equal profile or
 * nothing. The cases then cover damaged files, names unfit for a path, writes that fail, and
 * reading while another thread writes. Folder listings prove that no stray or temporary file
 * remains.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/app/tokens/TokensProfile.h"
#include "core/platform/Container.h"
#include "tests/core/app/tokens/TokensTestData.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;

class TokensProfileCacheTest : public ::testing::Test {
protected:
    // Directory iteration has no defined order, so the names are sorted to compare with a fixed
    // list. Only direct children are listed, folders included, and the folder must exist.
    std::vector<std::string> filesIn(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    testing::TestEnvironment environment_;
};

TEST_F(TokensProfileCacheTest, FolderLivesInTheContainerAndIsCreatedOnFirstWrite) {
    const auto folder = TokensProfile::cacheDirectory();
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->filename(), "TokensProfile");
    EXPECT_EQ(folder->parent_path(), *Container::appGroupFolder());
    EXPECT_FALSE(fs::exists(*folder));

    const auto profile = testing::fullProfile();
    TokensProfile::writeCache(profile, "Sample-User", folder);
    EXPECT_EQ(filesIn(*folder), std::vector<std::string>{"sample-user.json"});  // no temp file left behind
    // The name is lower-cased on both write and read, so the three spellings used here reach the
    // one file.
    EXPECT_EQ(TokensProfile::readCache("sample-user", folder), profile);
    EXPECT_EQ(TokensProfile::readCache("SAMPLE-USER", folder), profile);

    Container::simulateMissingContainerForTesting(true);
    EXPECT_FALSE(TokensProfile::cacheDirectory());
    // Without a container there is no folder, and both calls must accept that rather than fail.
    TokensProfile::writeCache(profile, "other", std::nullopt);
    EXPECT_FALSE(TokensProfile::readCache("sample-user", std::nullopt));
}

TEST_F(TokensProfileCacheTest, UnreadableFilesCountAsNoCache) {
    const auto folder = *TokensProfile::cacheDirectory();
    fs::create_directories(folder);
    std::ofstream(folder / "broken.json") << "{\"user\":";
    auto stale = testing::fullProfile().storedJson();
    // The file still parses as JSON but lacks one stored key. The stored form is read strictly, so
    // the missing key rejects the file instead of taking a default.
    stale.erase("isDemo");
    std::ofstream(folder / "stale.json") << stale.dump();
    EXPECT_FALSE(TokensProfile::readCache("broken", folder));
    EXPECT_FALSE(TokensProfile::readCache("stale", folder));
    EXPECT_FALSE(TokensProfile::readCache("missing", folder));
}

TEST_F(TokensProfileCacheTest, NamesThatAreNotUserNamesNeverBecomePaths) {
    const auto folder = *TokensProfile::cacheDirectory();
    const auto profile = testing::fullProfile();
    fs::create_directories(folder / "nested");
    // Joined to the folder unchecked, "nested/../x" would resolve because "nested" exists, and an
    // absolute path would replace the folder altogether. The explicit length 3 keeps the text
    // after the zero byte.
    const std::string hostile[] = {"../escaped",           "../../etc/x",   "a/b", "nested/../x", "..",
                                   std::string("a\0b", 3), "/tmp/absolute", "",    "-x"};
    for (const auto& name : hostile) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(TokensProfile::cacheFile(folder, name));
        TokensProfile::writeCache(profile, name, folder);
        EXPECT_FALSE(TokensProfile::readCache(name, folder));
    }
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"nested"});
    // A name such as "../escaped" would land beside the cache folder, hence the look at its
    // parent.
    EXPECT_EQ(filesIn(folder.parent_path()), (std::vector<std::string>{"TokensProfile"}));
}

TEST_F(TokensProfileCacheTest, FailedWritesKeepTheOldFileAndLeaveNoTemporaryFile) {
    const auto folder = *TokensProfile::cacheDirectory();
    auto profile = testing::fullProfile();
    TokensProfile::writeCache(profile, "coder1", folder);

    // Not encodable: nothing is written.
    auto broken = profile;
    // JSON has no NaN. The read below still returns the first profile, so the refusal leaves the
    // old file untouched.
    broken.stats.totalCost = std::nan("");
    TokensProfile::writeCache(broken, "coder1", folder);
    EXPECT_EQ(TokensProfile::readCache("coder1", folder), profile);

    // The rename cannot replace a folder: the write fails quietly and cleans up.
    fs::create_directories(folder / "blocked.json" / "inside");
    TokensProfile::writeCache(profile, "blocked", folder);
    EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"blocked.json", "coder1.json"}));

    // The folder cannot be created: nothing happens.
    const auto notAFolder = folder / "coder1.json";
    TokensProfile::writeCache(profile, "x", notAFolder);
    EXPECT_EQ(TokensProfile::readCache("coder1", folder), profile);
}

// A reader in parallel with repeated rewrites only ever sees a whole file.
TEST_F(TokensProfileCacheTest, ReadersNeverSeeAPartialFile) {
    const auto folder = *TokensProfile::cacheDirectory();
    auto small = testing::fullProfile();
    auto large = small;
    // With 300 more days the two versions differ greatly in length, so a mix of both would match
    // neither.
    for (int i = 0; i < 300; ++i) large.contributions.push_back(small.contributions[0]);
    // Written before the reader starts, so an empty read counts as a failure from the first pass
    // on.
    TokensProfile::writeCache(small, "coder1", folder);

    std::atomic<bool> done = false;
    std::atomic<int> reads = 0;
    std::atomic<int> failures = 0;
    std::thread reader([&] {
        while (!done) {
            const auto read = TokensProfile::readCache("coder1", folder);
            if (!read || (*read != small && *read != large)) ++failures;
            ++reads;
        }
    });
    for (int i = 0; i < 20; ++i) TokensProfile::writeCache(i % 2 ? small : large, "coder1", folder);
    // The reader loops until this flag is set; joining first would wait for ever.
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"coder1.json"});
}

}  // namespace
}  // namespace tallimo
