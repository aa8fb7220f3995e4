// The Secret Service backend against a real keyring. scripts/test runs the suite inside a private
// D-Bus session with an unlocked GNOME Keyring and sets TALLIMO_REAL_KEYRING=1; elsewhere these
// tests skip, except the one that needs no keyring at all.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/platform/Keychain.h"
#include "core/platform/Logger.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/TestEnvironment.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count: mallinfo2 does not see its allocator. GCC ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace tallimo {
namespace {

bool realKeyringAvailable() {
    const char* flag = std::getenv("TALLIMO_REAL_KEYRING");
    return flag && std::string(flag) == "1";
}

// Bytes the process holds allocated right now, in whichever allocator it runs with.
long long allocatedBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    return static_cast<long long>(mallinfo2().uordblks);
#endif
}

std::string uniqueService() {
    std::random_device random;
    return "org.pelmark.tallimo.test-" + std::to_string(getpid()) + "-" + std::to_string(random());
}

class SecretServiceKeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!realKeyringAvailable()) GTEST_SKIP() << "set TALLIMO_REAL_KEYRING=1 inside a session with a keyring";
        keychain = makeSecretServiceKeychain();
    }

    void TearDown() override {
        if (!keychain) return;
        for (const auto& query : made) keychain->remove(query);
    }

    KeychainQuery query(const std::string& account, bool synchronizable = false) {
        KeychainQuery result{service, account, "K4XR9PLM2T.org.pelmark.tallimo.shared", synchronizable};
        made.insert({result.service, result.account, result.accessGroup, result.synchronizable});
        return result;
    }

    struct Less {
        bool operator()(const KeychainQuery& a, const KeychainQuery& b) const {
            return std::tie(a.service, a.account, a.accessGroup, a.synchronizable) <
                   std::tie(b.service, b.account, b.accessGroup, b.synchronizable);
        }
    };

    std::string service = uniqueService();
    std::shared_ptr<KeychainBackend> keychain;
    std::set<KeychainQuery, Less> made;
};

TEST_F(SecretServiceKeychainTest, WritesReadsUpdatesAndDeletesAnItem) {
    const auto item = query("connection.a.oauth");
    EXPECT_FALSE(keychain->copyMatching(item).has_value());
    EXPECT_EQ(keychain->update(item, "x"), KeychainStatus::itemNotFound);

    ASSERT_EQ(keychain->add(item, R"({"accessToken":"one"})", true), KeychainStatus::success);
    EXPECT_EQ(keychain->copyMatching(item), R"({"accessToken":"one"})");

    ASSERT_EQ(keychain->update(item, R"({"accessToken":"two"})"), KeychainStatus::success);
    EXPECT_EQ(keychain->copyMatching(item), R"({"accessToken":"two"})");

    EXPECT_EQ(keychain->remove(item), KeychainStatus::success);
    EXPECT_FALSE(keychain->copyMatching(item).has_value());
    EXPECT_EQ(keychain->remove(item), KeychainStatus::itemNotFound);
}

TEST_F(SecretServiceKeychainTest, DuplicateAddIsRefusedAndKeepsTheItem) {
    const auto item = query("connection.dup.oauth");
    ASSERT_EQ(keychain->add(item, "first", true), KeychainStatus::success);
    EXPECT_EQ(keychain->add(item, "second", true), KeychainStatus::duplicateItem);
    EXPECT_EQ(keychain->add(item, "second", false), KeychainStatus::duplicateItem);
    EXPECT_EQ(keychain->copyMatching(item), "first");
}

TEST_F(SecretServiceKeychainTest, EveryFieldOfTheQuerySeparatesItems) {
    const auto local = query("connection.sync.oauth", false);
    const auto cloud = query("connection.sync.oauth", true);
    ASSERT_EQ(keychain->add(local, "local", true), KeychainStatus::success);
    EXPECT_FALSE(keychain->copyMatching(cloud).has_value());
    ASSERT_EQ(keychain->add(cloud, "cloud", true), KeychainStatus::success);
    EXPECT_EQ(keychain->copyMatching(local), "local");
    EXPECT_EQ(keychain->copyMatching(cloud), "cloud");

    auto otherGroup = query("connection.sync.oauth");
    otherGroup.accessGroup = "another.group";
    made.insert(otherGroup);
    const KeychainQuery neighbours[] = {query("connection.other.oauth"), otherGroup};
    for (const auto& neighbour : neighbours) {
        EXPECT_FALSE(keychain->copyMatching(neighbour).has_value()) << neighbour.account << neighbour.accessGroup;
        EXPECT_EQ(keychain->update(neighbour, "x"), KeychainStatus::itemNotFound);
    }

    ASSERT_EQ(keychain->update(cloud, "cloud 2"), KeychainStatus::success);
    EXPECT_EQ(keychain->copyMatching(local), "local");
    ASSERT_EQ(keychain->remove(local), KeychainStatus::success);
    EXPECT_EQ(keychain->copyMatching(cloud), "cloud 2");
}

TEST_F(SecretServiceKeychainTest, ArbitraryBytesRoundTrip) {
    std::string every;
    for (int byte = 0; byte < 256; ++byte) every.push_back(static_cast<char>(byte));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"connection.bytes.oauth", every},
        {"connection.nul.oauth", std::string("\0\0{\0}\0", 7)},
        {"connection.utf8.token", "Grüße 🙂"},
    };
    for (const auto& [account, bytes] : cases) {
        const auto item = query(account);
        ASSERT_EQ(keychain->add(item, bytes, true), KeychainStatus::success) << account;
        EXPECT_EQ(keychain->copyMatching(item), bytes) << account;
        ASSERT_EQ(keychain->update(item, bytes + bytes), KeychainStatus::success) << account;
        EXPECT_EQ(keychain->copyMatching(item), bytes + bytes) << account;
    }
}

// A refresh of every connection reads their items together: exactly the items asked for, each by
// every field of its query, a missing one told apart from one that holds empty bytes, and nothing
// of the items nobody asked for.
TEST_F(SecretServiceKeychainTest, ReadingTogetherGivesExactlyTheItemsAskedFor) {
    const auto first = query("connection.1.oauth"), second = query("connection.2.token");
    const auto cloud = query("icloud.acct.connection.3.oauth", true), empty = query("connection.4.oauth");
    const auto unasked = query("connection.5.oauth");
    auto otherGroup = query("connection.6.oauth");
    otherGroup.accessGroup = "another.group";
    made.insert(otherGroup);
    for (const auto& [item, bytes] : std::vector<std::pair<KeychainQuery, std::string>>{
             {first, "one"}, {second, "two"}, {cloud, "three"}, {empty, ""}, {unasked, "five"}, {otherGroup, "six"}})
        ASSERT_EQ(keychain->add(item, bytes, true), KeychainStatus::success) << item.account;

    auto localTwinOfCloud = cloud;
    localTwinOfCloud.synchronizable = false;
    const auto missing = query("connection.7.oauth");
    const auto items = keychain->copyEach({first, second, cloud, empty, localTwinOfCloud, missing, otherGroup});
    const KeychainItems expected = {
        {first, "one"},          {second, "two"},    {cloud, "three"}, {empty, ""}, {localTwinOfCloud, std::nullopt},
        {missing, std::nullopt}, {otherGroup, "six"}};
    EXPECT_EQ(items, expected);
    EXPECT_TRUE(keychain->copyEach({}).empty());

    // A few items of a large group are read alone, with the same answers.
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(keychain->add(query("connection.more" + std::to_string(i) + ".oauth"), "more", true),
                  KeychainStatus::success);
    const KeychainItems few = {{first, "one"}, {missing, std::nullopt}};
    EXPECT_EQ(keychain->copyEach({first, missing}), few);
    // Once the whole group has been read together, a few of its items are read together too (the
    // attributes of its items are known), with the same answers.
    std::vector<KeychainQuery> all{first, second, cloud, empty, unasked};
    for (int i = 0; i < 12; ++i) all.push_back(query("connection.more" + std::to_string(i) + ".oauth"));
    ASSERT_EQ(keychain->copyEach(all).at(all.back()), "more");
    EXPECT_EQ(keychain->copyEach({first, missing}), few);
}

// Each refresh reads the library together again, and sees what changed in the keyring since the
// read before: a secret updated, an item removed, one made, and one made again after its removal.
TEST_F(SecretServiceKeychainTest, ReadingTogetherAgainFollowsTheKeyringsChanges) {
    // Read by the paths a search finds, with their secrets in one call: a read through libsecret's
    // items instead (as for a locked keyring), or a failed call, says so in the log.
    static std::vector<std::string> errors;
    errors.clear();
    struct Sink {
        Sink() {
            Logger::setSinkForTesting([](LogLevel level, const std::string& category, const std::string& line) {
                if (level >= LogLevel::info) errors.push_back(category + ": " + line);
            });
        }
        ~Sink() { Logger::setSinkForTesting(nullptr); }
    } sink;
    const auto first = query("connection.1.oauth"), second = query("connection.2.oauth");
    const auto third = query("connection.3.oauth");
    ASSERT_EQ(keychain->add(first, "one", true), KeychainStatus::success);
    ASSERT_EQ(keychain->add(second, "two", true), KeychainStatus::success);
    EXPECT_EQ(keychain->copyEach({first, second, third}),
              (KeychainItems{{first, "one"}, {second, "two"}, {third, std::nullopt}}));

    ASSERT_EQ(keychain->update(first, "one again"), KeychainStatus::success);
    ASSERT_EQ(keychain->remove(second), KeychainStatus::success);
    ASSERT_EQ(keychain->add(third, "three", true), KeychainStatus::success);
    EXPECT_EQ(keychain->copyEach({first, second, third}),
              (KeychainItems{{first, "one again"}, {second, std::nullopt}, {third, "three"}}));

    ASSERT_EQ(keychain->add(second, "two again", true), KeychainStatus::success);
    EXPECT_EQ(keychain->copyEach({first, second, third}),
              (KeychainItems{{first, "one again"}, {second, "two again"}, {third, "three"}}));
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// The app reads the keyring on every refresh for weeks: reads (one at a time and together) and
// updates must keep nothing.
// libsecret's blocking calls kept about 1.4 KB each, 700 KB over these rounds.
TEST_F(SecretServiceKeychainTest, RepeatedReadsAndUpdatesKeepNoMemory) {
    const auto item = query("connection.soak.oauth");
    ASSERT_EQ(keychain->add(item, "secret 0", true), KeychainStatus::success);
    for (int round = 0; round < 50; ++round) {
        keychain->copyMatching(item);
        keychain->copyEach({item});
    }

    const long long before = allocatedBytes();
    for (int round = 1; round <= 100; ++round) {
        const std::string secret = "secret " + std::to_string(round);
        ASSERT_EQ(keychain->update(item, secret), KeychainStatus::success);
        for (int read = 0; read < 4; ++read) ASSERT_EQ(keychain->copyMatching(item), secret);
        ASSERT_EQ(keychain->copyEach({item}).at(item), secret);
    }
    EXPECT_LT(allocatedBytes() - before, 100 * 1024);
}

TEST_F(SecretServiceKeychainTest, ItemRecordsLabelSchemaAndAccessibility) {
    const auto item = query("connection.label.oauth");
    ASSERT_EQ(keychain->add(item, "secret", true), KeychainStatus::success);
    const auto other = query("connection.locked.oauth");
    ASSERT_EQ(keychain->add(other, "secret", false), KeychainStatus::success);

    const std::string command = "secret-tool search --all service '" + service + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
    pclose(pipe);
    if (output.find("not found") != std::string::npos && output.find("secret-tool") != std::string::npos) {
        GTEST_SKIP() << "secret-tool is not installed";
    }
    EXPECT_NE(output.find("label = Tallimo credential (connection.label.oauth)"), std::string::npos) << output;
    EXPECT_NE(output.find("schema = org.pelmark.tallimo.GenericPassword"), std::string::npos) << output;
    EXPECT_NE(output.find("attribute.accessibility = afterFirstUnlock"), std::string::npos) << output;
    EXPECT_NE(output.find("attribute.accessibility = whenUnlocked"), std::string::npos) << output;
    EXPECT_NE(output.find("attribute.synchronizable = false"), std::string::npos) << output;
    EXPECT_NE(output.find("attribute.accessGroup = K4XR9PLM2T.org.pelmark.tallimo.shared"), std::string::npos)
        << output;
}

// A keyring daemon that restarts (an update, a crash, `--replace`) is found again: the session the
// backend opened with the one before is gone, and the app, running for weeks, must not read nothing
// from then on. The daemons run on a bus of their own, in a freshly started copy of this program
// (GLib keeps its bus connection for the life of a process).
TEST(SecretServiceKeychainRestartTest, ReadsAndWritesGoOnAfterTheKeyringRestarts) {
    const KeychainQuery item{"org.pelmark.tallimo.restart", "connection.a.oauth", "group", false};
    if (const char* report = std::getenv("TALLIMO_RESTART_REPORT")) {
        const std::string password = "tallimo-restart";
        pid_t keyring = testing::startKeyringDaemon(password);
        ASSERT_GT(keyring, 0);
        const auto keychain = makeSecretServiceKeychain();
        ASSERT_EQ(keychain->add(item, "before", true), KeychainStatus::success);
        ASSERT_EQ(keychain->copyMatching(item), "before");
        ASSERT_EQ(keychain->copyEach({item}).at(item), "before");

        testing::stopProcess(keyring);
        keyring = testing::startKeyringDaemon(password);
        ASSERT_GT(keyring, 0);
        // Read together first: what was read together over the connection before is of no use now.
        EXPECT_EQ(keychain->copyEach({item}).at(item), "before");
        EXPECT_EQ(keychain->copyMatching(item), "before");
        EXPECT_EQ(keychain->update(item, "after"), KeychainStatus::success);
        EXPECT_EQ(keychain->copyMatching(item), "after");
        testing::stopProcess(keyring);
        if (!::testing::Test::HasFailure()) std::ofstream(report) << "passed";
        return;
    }
    if (!realKeyringAvailable() || !testing::onPath("dbus-daemon") || !testing::onPath("gnome-keyring-daemon"))
        GTEST_SKIP() << "needs dbus-daemon and gnome-keyring-daemon (scripts/test sets TALLIMO_REAL_KEYRING=1)";

    char pattern[] = "/tmp/tallimo-restart-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    for (const char* sub : {"run", "data", "config"}) std::filesystem::create_directories(folder / sub);
    std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all);
    const auto socket = folder / "run" / "bus";
    const pid_t bus = testing::startSessionBus(socket);
    ASSERT_GT(bus, 0);

    const auto report = folder / "report";
    EXPECT_TRUE(testing::runThisProgram(
        "SecretServiceKeychainRestartTest.*",
        {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "GNOME_KEYRING_CONTROL"},
        {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + socket.string(), "XDG_RUNTIME_DIR=" + (folder / "run").string(),
         "XDG_DATA_HOME=" + (folder / "data").string(), "XDG_CONFIG_HOME=" + (folder / "config").string(),
         "TALLIMO_RESTART_REPORT=" + report.string()}));
    std::string result;
    std::ifstream(report) >> result;
    EXPECT_EQ(result, "passed");
    testing::stopProcess(bus);
    std::filesystem::remove_all(folder);
}

// Without libsecret the keyring acts as one where no Secret Service answers, and says why once.
TEST(SecretServiceKeychainWithoutLibraryTest, ReadsGiveNothingAndWritesReportNotAvailable) {
    testing::TestEnvironment environment;
    const auto keychain = makeSecretServiceKeychain("libsecret-not-installed.so.0");
    const KeychainQuery item{"org.pelmark.tallimo", "connection.a.oauth", "group", false};
    for (int round = 0; round < 2; ++round) {
        EXPECT_FALSE(keychain->copyMatching(item).has_value());
        EXPECT_EQ(keychain->add(item, "secret", true), KeychainStatus::notAvailable);
        EXPECT_EQ(keychain->update(item, "secret"), KeychainStatus::notAvailable);
        EXPECT_EQ(keychain->remove(item), KeychainStatus::notAvailable);
    }
    const auto lines = testing::TestEnvironment::logLines();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("libsecret-not-installed.so.0 could not be loaded"), std::string::npos) << lines[0];
}

// With no session bus, nothing answers: reads give nothing and writes are refused, with no file
// written anywhere in place of the keyring. GLib caches its bus connection and is not safe to use
// after a plain fork, so the check runs in a freshly started copy of this program.
TEST(SecretServiceKeychainWithoutBusTest, ReadsGiveNothingAndWritesReportNotAvailable) {
    if (const char* report = std::getenv("TALLIMO_NO_BUS_REPORT")) {
        const auto keychain = makeSecretServiceKeychain();
        const KeychainQuery item{"org.pelmark.tallimo", "connection.a.oauth", "group", false};
        EXPECT_FALSE(keychain->copyMatching(item).has_value());
        EXPECT_EQ(keychain->add(item, "secret", true), KeychainStatus::notAvailable);
        EXPECT_EQ(keychain->update(item, "secret"), KeychainStatus::notAvailable);
        EXPECT_EQ(keychain->remove(item), KeychainStatus::notAvailable);
        EXPECT_FALSE(keychain->copyMatching(item).has_value());
        if (!::testing::Test::HasFailure()) std::ofstream(report) << "passed";
        return;
    }

    const auto folder = std::filesystem::temp_directory_path() / ("tallimo-nobus-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "runtime");
    std::filesystem::create_directories(folder / "home");
    const auto report = folder / "report";

    EXPECT_TRUE(
        testing::runThisProgram("SecretServiceKeychainWithoutBusTest.*",
                                {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "HOME",
                                 "XDG_DATA_HOME", "GNOME_KEYRING_CONTROL"},
                                {"XDG_RUNTIME_DIR=" + (folder / "runtime").string(),
                                 "HOME=" + (folder / "home").string(), "TALLIMO_NO_BUS_REPORT=" + report.string()}));

    std::string result;
    std::ifstream(report) >> result;
    EXPECT_EQ(result, "passed");
    // No fallback store appeared in the fake home.
    EXPECT_TRUE(std::filesystem::is_empty(folder / "home"));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tallimo
