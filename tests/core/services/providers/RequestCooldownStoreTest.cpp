#include "core/services/providers/RequestCooldownStore.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/platform/Container.h"
#include "core/platform/FileLock.h"
#include "core/platform/Json.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/FakeClock.h"
#include "tests/support/HangGuard.h"
#include "tests/support/LockWaiters.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::TestEnvironment;

HttpRequest usageRequest() {
    HttpRequest request;
    request.url = "https://example.test/usage";
    request.headers = {
        {"Authorization", "Bearer abc"}, {"ChatGPT-Account-Id", "acct-1"}, {"Accept", "application/json"}};
    request.body = "first body";
    return request;
}

// --- cooldown key ---

TEST(RequestCooldownKeyTest, HashesUrlMethodCredentialHeadersAndExtraInAFixedForm) {
    // Both deliverables compute keys independently, so the exact form is pinned with known digests.
    HttpRequest request = usageRequest();
    EXPECT_EQ(requestCooldownKey(request), "909f2180efae76fefe8e92aaaa0dfbacb297aa4c44d54d0ed5cd95a14d33507d");
    request.method = "POST";
    EXPECT_EQ(requestCooldownKey(request, std::string("pat")),
              "7b4572ce500ec3b31962eda55e5795720af8af9ce8192ca6e00a12df57e1650d");
}

TEST(RequestCooldownKeyTest, OnlyUrlMethodCredentialsAndExtraChangeTheKey) {
    const std::string base = requestCooldownKey(usageRequest());
    EXPECT_THAT(base, ::testing::MatchesRegex("[0-9a-f]{64}"));
    EXPECT_EQ(base.find("abc"), std::string::npos);

    struct Case {
        const char* name;
        void (*change)(HttpRequest&);
        bool changesKey;
    };
    const Case cases[] = {
        {"body", [](HttpRequest& r) { r.body = "other body"; }, false},
        {"timeout", [](HttpRequest& r) { r.timeoutSeconds = 3; }, false},
        {"other header", [](HttpRequest& r) { r.headers.emplace_back("originator", "x"); }, false},
        {"account header in other case", [](HttpRequest& r) { r.headers[1].first = "chatgpt-account-ID"; }, false},
        {"empty method means GET", [](HttpRequest& r) { r.method.clear(); }, false},
        {"token", [](HttpRequest& r) { r.headers[0].second = "Bearer abd"; }, true},
        {"account", [](HttpRequest& r) { r.headers[1].second = "acct-2"; }, true},
        {"cookie", [](HttpRequest& r) { r.headers.emplace_back("Cookie", "session=1"); }, true},
        {"method", [](HttpRequest& r) { r.method = "POST"; }, true},
        {"url", [](HttpRequest& r) { r.url += "?x=1"; }, true},
        {"no url", [](HttpRequest& r) { r.url.clear(); }, true},
    };
    for (const Case& c : cases) {
        HttpRequest request = usageRequest();
        c.change(request);
        EXPECT_EQ(requestCooldownKey(request) != base, c.changesKey) << c.name;
    }
    EXPECT_NE(requestCooldownKey(usageRequest(), std::string("pat-a")),
              requestCooldownKey(usageRequest(), std::string("pat-b")));
    EXPECT_NE(requestCooldownKey(usageRequest(), std::string()), base) << "an empty extra still counts";
}

// --- Retry-After ---

constexpr Date kOct21_2015{467105280};  // Wed, 21 Oct 2015 07:28:00 GMT

TEST(RetryAfterDateTest, ReadsSecondsAndTheThreeHttpDateForms) {
    const Date now{700000000};
    const Date beforeOct21 = kOct21_2015.adding(-86400);
    struct Case {
        std::optional<std::string> header;
        Date now;
        std::optional<Date> expected;
    };
    const Case cases[] = {
        {"120", now, now.adding(120)},
        {"  120 ", now, now.adding(120)},
        {"120\r\n", now, now.adding(120)},
        {"0", now, now},
        {"007", now, now.adding(7)},
        {"1.5", now, std::nullopt},
        {"-5", now, std::nullopt},
        {"+30", now, std::nullopt},
        {"", now, std::nullopt},
        {"  \t ", now, std::nullopt},
        {std::nullopt, now, std::nullopt},
        {"soon", now, std::nullopt},
        // A date in the past means "now"; a future one is kept as it is.
        {"Wed, 21 Oct 2015 07:28:00 GMT", now, now},
        {"Wed, 21 Oct 2015 07:28:00 GMT", beforeOct21, kOct21_2015},
        {"Wednesday, 21-Oct-15 07:28:00 GMT", beforeOct21, kOct21_2015},
        {"Wed Oct 21 07:28:00 2015", beforeOct21, kOct21_2015},
        {" Wed, 21 Oct 2015 07:28:00 GMT\n", beforeOct21, kOct21_2015},
        {"Wed, 21 Oct 2015 07:28:00", beforeOct21, std::nullopt},
        {"Wed, 21 Oct 2015", beforeOct21, std::nullopt},
        {"2015-10-21T07:28:00Z", beforeOct21, std::nullopt},
        {"wed, 21 oct 2015 07:28:00 gmt", beforeOct21, kOct21_2015},
        {"Thu Oct  1 07:28:00 2015", beforeOct21.adding(-30 * 86400), kOct21_2015.adding(-20 * 86400)},
        {"Thu Oct 1 07:28:00 2015", beforeOct21.adding(-30 * 86400), kOct21_2015.adding(-20 * 86400)},
        // Two-digit years lie within 80 years before and 20 after now.
        {"Sunday, 06-Nov-94 08:49:37 GMT", Date{-300000000}, Date{-194195423}},
        {"Wednesday, 21-Oct-15 07:28:00 GMT", now, now},
        {"Wed, 32 Oct 2015 07:28:00 GMT", beforeOct21, std::nullopt},
        {"Sun, 29 Feb 2015 07:28:00 GMT", beforeOct21, std::nullopt},
        {"Wed, 21 Oct 2015 24:00:00 GMT", beforeOct21, std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 PST", beforeOct21, std::nullopt},
        {"Xyz, 21 Oct 2015 07:28:00 GMT", beforeOct21, std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT trailing", beforeOct21, std::nullopt},
        {"Wednesday, 21-Oct-2015 07:28:00 GMT", beforeOct21, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(retryAfterDate(c.header, c.now), c.expected) << c.header.value_or("<none>");
    }
}

TEST(RetryAfterDateTest, RefusesSecondsBeyondTheDistantFuture) {
    const Date now{700000000};
    const double room = kDistantFuture.secondsSince(now);
    const std::string exact = std::to_string(static_cast<long long>(room));
    const std::string beyond = std::to_string(static_cast<long long>(room) + 1);
    EXPECT_EQ(retryAfterDate(exact, now), kDistantFuture);
    EXPECT_EQ(retryAfterDate(beyond, now), std::nullopt);
    EXPECT_EQ(retryAfterDate(std::string(400, '9'), now), std::nullopt) << "too large even for a double";
}

// --- the store ---

class RequestCooldownStoreTest : public ::testing::Test {
protected:
    fs::path folder() const { return *Container::appGroupFolder() / kCooldownFolderName; }
    fs::path entry() const { return folder() / key; }
    std::optional<Date> check() { return applyRequestCooldown(key, std::nullopt, std::nullopt, clock); }
    std::optional<Date> record(Date retryAt) { return applyRequestCooldown(key, retryAt, std::nullopt, clock); }
    void writeEntry(const std::string& bytes) {
        fs::create_directories(folder());
        std::ofstream(entry(), std::ios::binary) << bytes;
    }
    static std::string contents(const fs::path& file) {
        std::ifstream stream(file, std::ios::binary);
        std::stringstream text;
        text << stream.rdbuf();
        return text.str();
    }

    TestEnvironment env;
    FakeClock clock{Date{700000000}};
    const std::string key = requestCooldownKey(usageRequest());
};

TEST_F(RequestCooldownStoreTest, RecordIsHonouredUntilItExpiresThenRemoved) {
    EXPECT_EQ(check(), std::nullopt);
    const Date until = clock.now().adding(60);
    EXPECT_EQ(record(until), until);

    // The entry is the bare JSON number of the date, next to a private lock file.
    EXPECT_DOUBLE_EQ(std::stod(contents(entry())), until.secondsSinceReferenceDate);
    EXPECT_EQ(fs::status(folder() / kCooldownLockFileName).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    clock.advance(59.5);
    EXPECT_EQ(check(), until);
    EXPECT_TRUE(fs::exists(entry())) << "a running cooldown stays";

    clock.advance(0.5);  // exactly at the retry time the cooldown is over
    EXPECT_EQ(check(), std::nullopt);
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_TRUE(fs::exists(folder() / kCooldownLockFileName)) << "the lock file is never removed";
}

TEST_F(RequestCooldownStoreTest, RecordKeepsTheLaterTimeAndNeverShortens) {
    struct Case {
        double stored;  // seconds from now
        double recorded;
        double kept;
    };
    const Case cases[] = {
        {300, 60, 300}, {60, 300, 300}, {120, 120, 120}, {-100, 60, 60},  // an expired entry simply loses
    };
    for (const Case& c : cases) {
        const Date now = clock.now();
        writeEntry(compactJson(jsonDate(now.adding(c.stored))));
        EXPECT_EQ(record(now.adding(c.recorded)), now.adding(c.kept)) << c.stored << " vs " << c.recorded;
        EXPECT_EQ(check(), now.adding(c.kept));
    }
}

TEST_F(RequestCooldownStoreTest, UnreadableEntriesCountAsNoCooldownAndAreReplacedByARecord) {
    for (const std::string bytes : {"", "soon", "true", "\"700000300\"", "[700000300]", "{\"at\":1}"}) {
        writeEntry(bytes);
        EXPECT_EQ(check(), std::nullopt) << bytes;
        EXPECT_EQ(contents(entry()), bytes) << "a check leaves an unreadable entry alone";
    }
    const Date until = clock.now().adding(30);
    EXPECT_EQ(record(until), until);
    EXPECT_EQ(check(), until);
}

TEST_F(RequestCooldownStoreTest, KeysAreIndependent) {
    HttpRequest other = usageRequest();
    other.url = "https://example.test/reset-credits";
    const std::string otherKey = requestCooldownKey(other);
    record(clock.now().adding(300));
    EXPECT_EQ(applyRequestCooldown(otherKey, std::nullopt, std::nullopt, clock), std::nullopt);
}

TEST_F(RequestCooldownStoreTest, AGivenFolderIsUsedAsItIsWithItsParentsCreated) {
    const fs::path own = env.root() / "a" / "b";
    const Date until = clock.now().adding(10);
    EXPECT_EQ(applyRequestCooldown(key, until, own, clock), until);
    EXPECT_TRUE(fs::exists(own / key));
    EXPECT_TRUE(fs::exists(own / kCooldownLockFileName));
    EXPECT_EQ(check(), std::nullopt) << "the shared store is another folder";
}

TEST_F(RequestCooldownStoreTest, WithoutAContainerTheCacheFolderIsUsed) {
    const char* previous = std::getenv("XDG_CACHE_HOME");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("XDG_CACHE_HOME", (env.root() / "cache").c_str(), 1);
    Container::simulateMissingContainerForTesting(true);

    const Date until = clock.now().adding(10);
    record(until);
    EXPECT_TRUE(fs::exists(env.root() / "cache" / "tallimo" / kCooldownFolderName / key));
    EXPECT_EQ(check(), until);

    Container::simulateMissingContainerForTesting(false);
    if (saved)
        ::setenv("XDG_CACHE_HOME", saved->c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
}

TEST_F(RequestCooldownStoreTest, StoreFailuresAreThrownWithTheirErrorNumber) {
    // A folder below a plain file cannot be made.
    std::ofstream(env.root() / "file") << "x";
    try {
        applyRequestCooldown(key, std::nullopt, env.root() / "file" / "sub", clock);
        ADD_FAILURE() << "no error";
    } catch (const CooldownStoreError& error) {
        EXPECT_EQ(error.kind(), CooldownStoreError::Case::folderUnavailable);
        EXPECT_EQ(error.errorNumber(), ENOTDIR);
        EXPECT_FALSE(error.message().empty());
    }

    // A lock "file" that is a folder cannot be opened for writing.
    const fs::path lockIsFolder = env.root() / "lock-is-folder";
    fs::create_directories(lockIsFolder / kCooldownLockFileName);
    try {
        applyRequestCooldown(key, clock.now().adding(5), lockIsFolder, clock);
        ADD_FAILURE() << "no error";
    } catch (const CooldownStoreError& error) {
        EXPECT_EQ(error.kind(), CooldownStoreError::Case::lockUnavailable);
        EXPECT_EQ(error.errorNumber(), EISDIR);
    }
    EXPECT_FALSE(fs::exists(lockIsFolder / key));

    // An entry that cannot be replaced fails the record; the check still treats it as no cooldown.
    const fs::path entryIsFolder = env.root() / "entry-is-folder";
    fs::create_directories(entryIsFolder / key / "inside");
    EXPECT_EQ(applyRequestCooldown(key, std::nullopt, entryIsFolder, clock), std::nullopt);
    try {
        applyRequestCooldown(key, clock.now().adding(5), entryIsFolder, clock);
        ADD_FAILURE() << "no error";
    } catch (const CooldownStoreError& error) {
        EXPECT_EQ(error.kind(), CooldownStoreError::Case::writeFailed);
    }
    EXPECT_TRUE(fs::is_directory(entryIsFolder / key / "inside"));
    // No temporary file is left behind.
    int files = 0;
    for ([[maybe_unused]] const auto& item : fs::directory_iterator(entryIsFolder)) ++files;
    EXPECT_EQ(files, 2);  // the lock file and the entry folder
}

TEST_F(RequestCooldownStoreTest, RefusesKeysThatAreNotOurHashes) {
    for (const std::string& bad :
         std::vector<std::string>{"", "../escape", std::string(64, 'A'), std::string(63, 'a')}) {
        EXPECT_THROW(applyRequestCooldown(bad, std::nullopt, std::nullopt, clock), std::invalid_argument) << bad;
    }
}

TEST_F(RequestCooldownStoreTest, AStopRequestEndsTheWaitForTheLock) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(applyRequestCooldown(key, std::nullopt, std::nullopt, clock, stop.get_token()), CancelledError);
}

// --- two processes ---

// The other process is a fresh copy of this program started on the running test
// (testing::startThisProgram): a fork of this one would copy the locks its threads held at that
// moment (the allocator's among them) and could wait on one for ever. The copy finds the folder of
// the test that started it and what to do in this variable: "<container root>|<role>|<a>|<b>".
constexpr const char* kOtherProcessVariable = "TALLIMO_COOLDOWN_OTHER_PROCESS";

// A copy started as another process in `role` (with its numbers `a` and `b`) on this test's store.
// `passed` become its descriptors 3, 4, ...
pid_t startOtherProcess(const TestEnvironment& env, const std::string& role, double a, double b = 0,
                        const std::vector<int>& passed = {}) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::ostringstream variable;
    variable.precision(17);
    variable << kOtherProcessVariable << "=" << env.root().string() << "|" << role << "|" << a << "|" << b;
    return testing::startThisProgram(std::string(test->test_suite_name()) + "." + test->name(), {}, {variable.str()},
                                     passed);
}

// Whether a copy started by startOtherProcess() ended cleanly within the program's hang guard.
bool endedCleanly(pid_t pid) { return testing::exitedCleanly(pid, testing::kProgramHangGuard); }

class RequestCooldownTwoProcessTest : public RequestCooldownStoreTest {
protected:
    // In a copy started by startOtherProcess(): plays its role on the store of the test that
    // started it (what fails fails this process) and returns true.
    bool playedOtherProcess() {
        const char* given = std::getenv(kOtherProcessVariable);
        if (given == nullptr) return false;
        const std::string text = given;
        std::vector<std::string> fields;
        std::stringstream stream(given);
        for (std::string field; std::getline(stream, field, '|');) fields.push_back(field);
        if (fields.size() != 4) {
            ADD_FAILURE() << "cannot read " << given;
            return true;
        }
        // Beside the folder of the test that started it, as the app and the widget host share one.
        Container::overrideRootForTesting(fields[0]);
        play(fields[1], std::stod(fields[2]), std::stod(fields[3]));
        return true;
    }

private:
    void play(const std::string& role, double a, double b) {
        if (role == "record") {
            // Records `a` seconds from now and expects the longest time recorded, `b` seconds from
            // now, back from the record and a check.
            EXPECT_EQ(record(clock.now().adding(a)), clock.now().adding(b));
            EXPECT_EQ(check(), clock.now().adding(b));
        } else if (role == "hold") {
            // Holds the store's lock, says so on descriptor 4 ('L' held, 'F' not) and lets go at
            // the word on descriptor 3 (or its end).
            FileLock lock(folder() / kCooldownLockFileName);
            const char byte = lock.held() ? 'L' : 'F';
            EXPECT_EQ(::write(4, &byte, 1), 1);
            EXPECT_TRUE(testing::readByte(3)) << "the parent never let go";
        } else if (role == "records") {
            // Child `a` of several: interleaved shorter and longer times; only the longest of all
            // may survive.
            const int child = static_cast<int>(a);
            for (int i = 0; i < kRecordsPerChild; ++i) {
                const double offset = (i % 2 == 0) ? 10 + i : 1000 + child * 100 + i;
                record(clock.now().adding(offset));
            }
        } else {
            ADD_FAILURE() << "no role " << role;
        }
    }

protected:
    static constexpr int kRecordsPerChild = 40;
};

TEST_F(RequestCooldownTwoProcessTest, AnotherProcessSeesTheCooldownAndExtendsIt) {
    if (playedOtherProcess()) return;
    const Date childUntil = clock.now().adding(120);
    ASSERT_TRUE(endedCleanly(startOtherProcess(env, "record", 120, 120)));
    EXPECT_EQ(check(), childUntil);

    // The other direction, with a shorter record: the child must keep and report the longer time.
    ASSERT_TRUE(endedCleanly(startOtherProcess(env, "record", 30, 120)));
    EXPECT_EQ(check(), childUntil);
}

TEST_F(RequestCooldownTwoProcessTest, ACheckWaitsWhileAnotherProcessHoldsTheLock) {
    if (playedOtherProcess()) return;
    record(clock.now().adding(60));
    // A child that died early must fail the test, not kill it when we write to its pipe.
    signal(SIGPIPE, SIG_IGN);
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(pipe2(toParent, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(toChild, O_CLOEXEC), 0);
    const pid_t pid = startOtherProcess(env, "hold", 0, 0, {toChild[0], toParent[1]});
    ::close(toParent[1]);
    ::close(toChild[0]);
    ASSERT_GT(pid, 0);
    const auto held = testing::readByte(toParent[0]);
    if (held != 'L') {
        ::close(toChild[1]);
        ::close(toParent[0]);
        EXPECT_TRUE(endedCleanly(pid));
        FAIL() << "the other process did not take the lock";
    }

    std::atomic<bool> finished{false};
    std::optional<Date> seen;
    std::thread checker([&] {
        seen = check();
        finished = true;
    });
    EXPECT_TRUE(testing::waitForLockWaiters(1));
    EXPECT_FALSE(finished) << "the check went ahead while the other process held the lock";

    const char release = 'U';
    EXPECT_EQ(::write(toChild[1], &release, 1), 1);
    ::close(toChild[1]);
    // The other process lets go at once; the check then ends (the hang guard bounds the lock's
    // wait through the other process's own guard).
    EXPECT_TRUE(endedCleanly(pid));
    checker.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(seen, clock.now().adding(60));
    ::close(toParent[0]);
}

TEST_F(RequestCooldownTwoProcessTest, ConcurrentRecordsOfSeveralProcessesKeepTheLatestAndNeverExposeAPartialEntry) {
    if (playedOtherProcess()) return;
    const Date floor = clock.now().adding(1000);
    record(floor);

    constexpr int kChildren = 4;
    std::vector<pid_t> children;
    for (int child = 0; child < kChildren; ++child) {
        const pid_t pid = startOtherProcess(env, "records", child);
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    // Meanwhile every check must see a complete entry at or after the floor.
    int checks = 0;
    std::vector<bool> ended(children.size(), false);
    std::vector<int> statuses(children.size(), -1);
    const auto guard = std::chrono::steady_clock::now() + testing::kProgramHangGuard;
    while (std::find(ended.begin(), ended.end(), false) != ended.end()) {
        const auto seen = check();
        ASSERT_TRUE(seen.has_value()) << "a check saw no entry while records were being written";
        EXPECT_GE(*seen, floor);
        ++checks;
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (!ended[i]) ended[i] = ::waitpid(children[i], &statuses[i], WNOHANG) == children[i];
        }
        if (std::chrono::steady_clock::now() > guard) {
            for (std::size_t i = 0; i < children.size(); ++i) {
                if (!ended[i]) testing::killAndReap(children[i]);
            }
            FAIL() << "hang guard: the other processes had not ended after five minutes";
        }
    }
    for (int status : statuses) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const double longest = 1000 + (kChildren - 1) * 100 + (kRecordsPerChild - 1);
    EXPECT_EQ(check(), clock.now().adding(longest));
    EXPECT_GT(checks, 0);
}

}  // namespace
}  // namespace tallimo
