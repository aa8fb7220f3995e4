/*
 * Runs ConnectionSnapshotFetcher with the application's services against a fake server, a fake
 * clock and a fake notification center. A test stores credentials for a connection, routes the
 * server's answers, and may plant an earlier reset date in the container; only then does it call
 * fetchSnapshot(). It afterwards checks the snapshot, the requests sent, the notifications posted,
 * and the credentials and reset dates left behind. The table from serviceCases() takes the
 * services down the same road one by one and then in parallel, and the later tests cover refused
 * tokens, failures, cancellation and legacy connections.
 */
#include "core/fetch/ConnectionSnapshotFetcher.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform/Container.h"
#include "core/platform/Error.h"
#include "core/platform/Preferences.h"
#include "core/services/credentials/ConnectionSecrets.h"
#include "core/services/credentials/CredentialRefreshLock.h"
#include "core/services/providers/KeychainStore.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "core/services/providers/UsageServiceError.h"
#include "core/services/providers/antigravity/AntigravityError.h"
#include "core/services/providers/antigravity/AntigravityTokenClient.h"
#include "core/services/providers/cursor/CursorEndpoints.h"
#include "core/services/providers/cursor/CursorUsageError.h"
#include "core/services/providers/glm/GLMRegion.h"
#include "core/services/providers/kimi/KimiOAuthError.h"
#include "core/services/providers/kimi/KimiUsageServiceError.h"
#include "core/services/providers/minimax/MiniMaxRegion.h"
#include "core/services/providers/musecode/MuseCodeUsageService.h"
#include "core/services/providers/qoder/QoderRegion.h"
#include "tests/core/services/providers/cursor/CursorTestTokens.h"
#include "tests/core/services/providers/grok/GrokBillingTestData.h"
#include "tests/support/Caught.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/FakeUserNotificationCenter.h"
#include "tests/support/ManualMainQueue.h"
#include "tests/support/ServiceAnswers.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace testing;  // the services' answers and their dates
using testing::FakeClock;
using testing::FakeUrlLoader;
using testing::FakeUserNotificationCenter;
using namespace testing::serviceanswers;

// The services' servers answer through the fake, and every request takes a second of (fake) time,
// so an answer always arrives later than the refresh began.
class SlowServers final : public UrlLoader {
public:
    // The clock is held by reference and must outlive this loader; the fake is shared with the
    // fixture, which routes and inspects it directly.
    SlowServers(std::shared_ptr<FakeUrlLoader> fake, FakeClock& clock) : fake_(std::move(fake)), clock_(clock) {}
    HttpResponse send(const HttpRequest& request, std::stop_token stop) override {
        // Time moves before the request is passed on, so a service that reads the clock after an
        // answer sees a later time than the one the refresh began with.
        clock_.advance(1);
        return fake_->send(request, stop);
    }

private:
    std::shared_ptr<FakeUrlLoader> fake_;
    FakeClock& clock_;
};

// Compares whole values and ignores which row holds them, so it shows that a value is displayed
// but not under what label.
bool hasRowValue(const ConnectionUsageSnapshot& snapshot, const std::string& value) {
    for (const auto& row : snapshot.rows) {
        if (row.value == value) return true;
    }
    return false;
}

// One service's whole road: stored credentials, the server's answers, the request that must reach
// its host with the service's time-out, the windows that report a reset, and what the snapshot shows.
struct ServiceCase {
    // The service string the fetcher chooses by. It must match exactly: "Codex" with a capital is
    // rejected as unknown in a later test.
    std::string provider;
    std::function<void(const AccountConnectionRecord&, FakeUrlLoader&)> arrange;
    // Must be requested exactly once per fetch. Side requests, such as Codex's reset credits, go
    // to other addresses and are left to `check`.
    std::string usageURL;
    double timeout;
    // Part of the key of the remembered-reset file as well as of the notification text, so it must
    // be spelled as the service spells it. It is empty where there are no dated windows, since
    // nothing reads it then.
    std::string serviceName;                                        // as the notifier receives it
    // The order counts: the expected notifications are built in this order and compared as a list,
    // so GLM has to name its weekly window before its session.
    std::vector<std::pair<std::string, std::string>> datedWindows;  // id and name of every dated window
    // Receives a server that still holds the requests of earlier cases, so a check should look
    // requests up by address rather than count them all.
    std::function<void(const ConnectionUsageSnapshot&, const FakeUrlLoader&)> check;
};

// Both table-driven tests read this list, so a service added here is covered one at a time and in
// parallel. The numbers each check expects come from the answers set up by the matching
// serviceAnswer() entry and must change with them.
std::vector<ServiceCase> serviceCases() {
    return {
        {"codex",
         testing::serviceAnswer("codex").arrange,
         UsageService::defaultUsageURL(),
         60,
         "Codex",
         {{"session", "Session"}, {"weekly", "Weekly"}},
         [](const ConnectionUsageSnapshot& snapshot, const FakeUrlLoader& server) {
             const auto sent = server.requestsTo(UsageService::defaultUsageURL());
             // at() throws when no request was recorded, which fails the test instead of reading
             // past the end of the list.
             EXPECT_EQ(bearer(sent.at(0)), "Bearer codex-token");
             EXPECT_EQ(sent.at(0).header("ChatGPT-Account-Id"), "acct-1");
             // The account must go with the reset-credits request too, not only with the usage
             // request.
             EXPECT_EQ(server.requestsTo(UsageService::defaultResetCreditsURL()).at(0).header("ChatGPT-Account-ID"),
                       "acct-1");
             EXPECT_EQ(snapshot.availableResetCredits.size(), 1u);
         }},
        {"claude",
         testing::serviceAnswer("claude").arrange,
         ClaudeUsageService::defaultEndpoint(),
         10,
         "Claude",
         {{"session", "Current session"}, {"weekly", "Current week"}},
         [](const ConnectionUsageSnapshot& snapshot, const FakeUrlLoader&) {
             EXPECT_TRUE(hasRowValue(snapshot, "me@example.com"));
             EXPECT_TRUE(hasRowValue(snapshot, "Team Org"));
         }},
        {"grok",
         testing::serviceAnswer("grok").arrange,
         GrokUsageService::defaultEndpoint(),
         15,
         "Grok",
         {{"credits", "Weekly"}},
         [](const ConnectionUsageSnapshot& snapshot, const FakeUrlLoader& server) {
             // The resets request is asked for, beside the credits.
             EXPECT_EQ(server.requestsTo(GrokUsageService::defaultRemainingResetsURL()).size(), 1u);
             EXPECT_TRUE(hasRowValue(snapshot, "me@example.com"));
             EXPECT_EQ(snapshot.usedPercent, 37.5);
         }},
        {"antigravity",
         testing::serviceAnswer("antigravity").arrange,
         antigravityQuotaURL(),
         20,
         "Antigravity",
         {{"gemini-5h", "Gemini · 5 hour"}, {"3p-weekly", "Claude · Weekly"}},
         [](const ConnectionUsageSnapshot& snapshot, const FakeUrlLoader& server) {
             EXPECT_EQ(bearer(server.requestsTo(antigravityQuotaURL()).at(0)), "Bearer ag-token");
             EXPECT_EQ(snapshot.usedPercent, 75);
         }},
        {"kimi",
         testing::serviceAnswer("kimi").arrange,
         kimiUsageEndpoint(),
         15,
         "Kimi",
         {{"weekly", "Weekly"}},
         [](const ConnectionUsageSnapshot& snapshot, const FakeUrlLoader& server) {
             const auto sent = server.requestsTo(kimiUsageEndpoint()).at(0);
             EXPECT_EQ(bearer(sent), "Bearer kimi-token");
             // The device identifier comes from the stored Kimi record; a later test changes it
             // between two requests.
             EXPECT_EQ(sent.header("X-Msh-Device-Id"), "device-1");
             EXPECT_EQ(sent.header("X-Msh-Device-Model"), "Linux");
             EXPECT_EQ(snapshot.weeklyUsedPercent, 25);
         }},
        {"cursor",
         testing::serviceAnswer("cursor").arrange,
         CursorEndpoints::standard().currentPeriodUsage,
         12,
         "Cursor",
         {{"billing", "Billing cycle"}, {"grok-bot", "Grok Bot"}},
         [](const ConnectionUsageSnapshot& snapshot, const FakeUrlLoader& server) {
             EXPECT_EQ(bearer(server.requestsTo(CursorEndpoints::standard().currentPeriodUsage).at(0)),
                       "Bearer " + kCursorToken);
             EXPECT_EQ(snapshot.usedPercent, 30);
             // The bot's share comes from a separate quota request, and is absent when that
             // request fails.
             EXPECT_EQ(snapshot.botUsedPercent, 40);
             // The usage fetch asks for the credits as well.
             EXPECT_EQ(server.requestsTo(CursorEndpoints::standard().creditGrantsBalance).size(), 1u);
         }},
        {"glm",
         testing::serviceAnswer("glm").arrange,
         quotaURL(GLMRegion::global),
         20,
         "GLM",
         {{"weekly", "Weekly"}, {"session", "Session"}},
         [](const ConnectionUsageSnapshot& snapshot, const FakeUrlLoader& server) {
             EXPECT_EQ(bearer(server.requestsTo(quotaURL(GLMRegion::global)).at(0)), "Bearer glm-key");
             // Two windows are checked with different percentages, so swapping weekly and session
             // would show.
             EXPECT_EQ(snapshot.weeklyUsedPercent, 10);
             EXPECT_EQ(snapshot.sessionUsedPercent, 30);
         }},
        {"minimax",
         testing::serviceAnswer("minimax").arrange,
         quotaURL(MiniMaxRegion::global),
         20,
         "MiniMax",
         {{"weekly", "Weekly"}, {"session", "5 hour"}},
         [](const ConnectionUsageSnapshot& snapshot, const FakeUrlLoader&) {
             EXPECT_EQ(snapshot.weeklyUsedPercent, 50);
             EXPECT_EQ(snapshot.sessionUsedPercent, 25);
         }},
        {"qoder",
         testing::serviceAnswer("qoder").arrange,
         qoderUsageURL(),
         20,
         "",
         {},
         [](const ConnectionUsageSnapshot& snapshot, const FakeUrlLoader&) { EXPECT_TRUE(snapshot.qoderUsage); }},
        {"deepseek",
         testing::serviceAnswer("deepseek").arrange,
         DeepSeekBalanceService::balanceURL(),
         20,
         "",
         {},
         [](const ConnectionUsageSnapshot& snapshot, const FakeUrlLoader& server) {
             EXPECT_EQ(bearer(server.requestsTo(DeepSeekBalanceService::balanceURL()).at(0)), "Bearer ds-key");
             // DeepSeek reports a balance instead of windows, which is why its row lists no dated
             // windows and no notifier name.
             EXPECT_TRUE(snapshot.deepSeekBalance);
         }},
        {"opencodego",
         testing::serviceAnswer("opencodego").arrange,
         OpenCodeGoUsageService::usageURL(),
         20,
         "OpenCode Go",
         {{"weekly", "Weekly"}, {"session", "5 hour"}, {"monthly", "Monthly"}},
         [](const ConnectionUsageSnapshot& snapshot, const FakeUrlLoader&) {
             // A failed ASSERT leaves only this lambda, so the loop over the services goes on; it
             // is needed here to keep the next line from dereferencing an empty optional.
             ASSERT_TRUE(snapshot.openCodeGoUsage);
             EXPECT_EQ(snapshot.openCodeGoUsage->windows.size(), 3u);
         }},
        {"musecode",
         testing::serviceAnswer("musecode").arrange,
         MuseCodeUsageService::keyEndpoint(),
         15,
         "Muse Code",
         {{"weekly", "Weekly"}, {"session", "5-hour limit"}},
         [](const ConnectionUsageSnapshot& snapshot, const FakeUrlLoader& server) {
             EXPECT_EQ(bearer(server.requestsTo(MuseCodeUsageService::keyEndpoint()).at(0)),
                       "Bearer " + kMuseCodeToken);
             EXPECT_EQ(snapshot.weeklyUsedPercent, 20);
         }},
        {"commandcode",
         testing::serviceAnswer("commandcode").arrange,
         CommandCodeUsageService::creditsURL(),
         20,
         "Command Code",
         {{"session", "5 hour"}, {"weekly", "Weekly"}, {"monthly", "Monthly"}},
         [](const ConnectionUsageSnapshot& snapshot, const FakeUrlLoader&) {
             ASSERT_TRUE(snapshot.commandCodeUsage);
             EXPECT_EQ(snapshot.commandCodeUsage->planName, "Pro");
         }},
    };
}

// Members are constructed in the order they are declared and destroyed in reverse, and that order
// matters: `session` wraps `server` and `clock`, `notifier` uses `center` and `clock`, and
// `fetcher` is built from nearly all of them. A new member has to come after whatever it refers
// to. Google Test creates a new fixture for each test, so routes, requests and the clock do not
// carry over from one test to the next.
class ConnectionSnapshotFetcherTest : public ::testing::Test {
protected:
    testing::TestEnvironment environment;
    FakeClock clock{kStart};
    // The tests use this pointer to add routes and read requests, while the fetcher sees only the
    // slow wrapper below.
    std::shared_ptr<FakeUrlLoader> server = std::make_shared<FakeUrlLoader>();
    std::shared_ptr<UrlLoader> session = std::make_shared<SlowServers>(server, clock);
    FakeUserNotificationCenter center;
    WeeklyResetNotifier notifier{center, clock, PreferencesSuite::shared()};

    testing::ManualMainQueue mainQueue;
    // The application's fetcher over this test's services: every service and the five credential
    // providers send through `session` and read `clock`.
    ConnectionSnapshotFetcher fetcher{environment.services(mainQueue, clock, session), notifier};

    static fs::path container() { return *Container::appGroupFolder(); }

    // Needed only where a notification is expected. Reset dates are remembered without it, as the
    // Grok test shows with its first fetch.
    static void enableReminders() {
        PreferencesSuite::shared()->setBoolean(WeeklyResetNotifier::kEnabledPreferenceKey, true);
    }

    // Remembers a reset of the window a day ago, so the next later reset the service reports is
    // announced (and reveals the window's name in the notification).
    static void rememberPastReset(const AccountConnectionRecord& connection, const std::string& service,
                                  const std::string& windowId) {
        // Connection, service name and window id together pick the file. A name that differs from
        // the service's own would plant a date the notifier does not look up, and no notification
        // would follow.
        const auto key = WeeklyResetNotifier::windowKey(connection.id, service, windowId);
        // The stream is a temporary, so it is closed and its text written out at the end of this
        // statement, before a fetch can read the file.
        std::ofstream(WeeklyResetNotifier::snapshotFile(container(), key))
            << *WeeklyResetNotifier::snapshotText(kStart.adding(-86400));
    }

    // Reads a date back through the notifier's own key and parser. A missing file gives nullopt,
    // which is how a test shows that a window was not remembered.
    static std::optional<Date> rememberedReset(const AccountConnectionRecord& connection, const std::string& service,
                                               const std::string& windowId) {
        std::ifstream file(WeeklyResetNotifier::snapshotFile(
            container(), WeeklyResetNotifier::windowKey(connection.id, service, windowId)));
        if (!file) return std::nullopt;
        // The extra parentheses around the first iterator keep this from being read as a function
        // declaration.
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return WeeklyResetNotifier::parseSnapshotText(text);
    }

    // The remembered-reset files in the container: one per window that ever reported a date.
    static std::size_t rememberedWindowCount() {
        // Counts the files of every connection in the container, so a test that uses several
        // connections has to compare the number before and after a fetch.
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(container())) {
            if (entry.path().filename().string().starts_with(WeeklyResetNotifier::kSnapshotFilePrefix)) ++count;
        }
        return count;
    }

    // `from` skips notifications posted earlier: pass the count taken before a fetch to get only
    // what that fetch added. A `from` equal to the count gives an empty list.
    std::vector<std::string> notificationBodies(std::size_t from = 0) const {
        std::vector<std::string> bodies;
        const auto added = center.added();
        for (std::size_t i = from; i < added.size(); ++i) bodies.push_back(added[i].body);
        return bodies;
    }

    // The error of type E that `body` throws; nothing when it throws none (another type escapes).
    template <class E>
    static std::optional<E> failure(const std::function<void()>& body) {
        return testing::caught<E>(body);
    }
    // The user-facing message of whatever error `body` throws.
    static std::optional<std::string> failureMessage(const std::function<void()>& body) {
        // Only errors derived from Error are turned into a message; another exception escapes and
        // fails the test. With no error the result is nullopt, which equals none of the expected
        // texts.
        try {
            body();
        } catch (const Error& error) {
            return error.message();
        }
        return std::nullopt;
    }
};

TEST_F(ConnectionSnapshotFetcherTest, EachServiceFetchesWithItsStoredCredentialsNotifiesItsWindowsAndDatesTheStart) {
    enableReminders();
    // All cases share one fixture, so requests, notifications and remembered files pile up from
    // one service to the next. The counts taken before each fetch separate its effects from those
    // of earlier cases.
    for (const ServiceCase& c : serviceCases()) {
        SCOPED_TRACE(c.provider);
        const AccountConnectionRecord connection = connectionOf(c.provider);
        c.arrange(connection, *server);
        // Plants a date for each window of the case, because a window with no earlier date has
        // nothing to be compared with and would not be announced.
        for (const auto& window : c.datedWindows) rememberPastReset(connection, c.serviceName, window.first);
        const std::size_t notificationsBefore = center.added().size();
        // Taken after the dates are planted. The fetch should then only overwrite those files, so
        // a higher count afterwards means it remembered a window that the table does not list.
        const std::size_t windowsBefore = rememberedWindowCount();

        // Read before the fetch, because each request moves the clock on by a second. A snapshot
        // dated from an answer would be at least one second late.
        const Date started = clock.now();
        const ConnectionUsageSnapshot snapshot = fetcher.fetchSnapshot(connection);

        // Dated when the refresh began, although the answers came later.
        EXPECT_EQ(snapshot.lastUpdated, started);
        EXPECT_GT(clock.now(), started);
        const auto sent = server->requestsTo(c.usageURL);
        // Stops the test here if the request is missing, since the next line reads the first
        // element.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].timeoutSeconds, c.timeout);

        std::vector<std::string> expected;
        for (const auto& window : c.datedWindows) {
            // For the first Codex window this gives "Codex (Work) · Session quota has reset."
            expected.push_back(c.serviceName + " (Work) \u00b7 " + window.second + " quota has reset.");
            // The planted date was a day before kStart, so a later one proves that the fetch
            // replaced it with the date from the answer.
            EXPECT_GT(rememberedReset(connection, c.serviceName, window.first), kStart) << window.first;
        }
        EXPECT_EQ(notificationBodies(notificationsBefore), expected);
        // Windows without a date, and services without windows, leave nothing behind.
        EXPECT_EQ(rememberedWindowCount(), windowsBefore);
        if (c.check) c.check(snapshot, *server);
    }
}

// The fetches share one fetcher, server, clock and notifier, so this covers their use from several
// threads. It checks only results that do not depend on how the threads interleave: a dated
// snapshot and one usage request per service.
TEST_F(ConnectionSnapshotFetcherTest, FetchesOfDifferentConnectionsRunSideBySide) {
    const auto cases = serviceCases();
    std::vector<AccountConnectionRecord> connections;
    for (const ServiceCase& c : cases) {
        connections.push_back(connectionOf(c.provider));
        // Credentials and routes for all services are in place before the first thread starts, so
        // the workers do nothing but fetch.
        c.arrange(connections.back(), *server);
    }
    // Sized in advance so that each worker writes its own element; growing the vector from the
    // threads would need a lock.
    std::vector<std::optional<ConnectionUsageSnapshot>> snapshots(cases.size());
    {
        // A jthread joins when it is destroyed, so the closing brace of this block waits for all
        // workers and the snapshots can be read after it.
        std::vector<std::jthread> workers;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            // The index is captured by value because the loop goes on changing it while the thread
            // runs.
            workers.emplace_back([&, i] {
                try {
                    snapshots[i] = fetcher.fetchSnapshot(connections[i]);
                } catch (const std::exception& error) {
                    // An exception that leaves a thread's function would end the whole program, so
                    // it is recorded as a failure that names the service.
                    ADD_FAILURE() << cases[i].provider << ": " << error.what();
                }
            });
        }
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(snapshots[i]) << cases[i].provider;
        EXPECT_TRUE(snapshots[i]->lastUpdated) << cases[i].provider;
        EXPECT_EQ(server->requestsTo(cases[i].usageURL).size(), 1u) << cases[i].provider;
    }
}

// No credentials are stored and no answers are routed. Each service has its own wording, so the
// message also shows that the fetcher chose the right service.
TEST_F(ConnectionSnapshotFetcherTest, AMissingCredentialRecordFailsWithTheServicesOwnErrorBeforeAnyRequest) {
    const std::pair<const char*, const char*> cases[] = {
        {"musecode", "Sign in to Muse Code again."},
        {"deepseek", "Enter a valid DeepSeek API key."},
        {"opencodego", "Enter a valid OpenCode Go API key."},
        {"commandcode", "Enter a valid Command Code API key."},
        {"minimax", "Enter a valid MiniMax Token Plan key."},
        {"qoder", "Enter a valid Qoder personal access token."},
        {"glm", "Enter a valid GLM API key."},
    };
    for (const auto& [provider, message] : cases) {
        // The init-capture gives the lambda an ordinary reference, because some compilers refuse
        // to capture a structured binding by its name.
        EXPECT_EQ(failureMessage([&, &provider = provider] { fetcher.fetchSnapshot(connectionOf(provider)); }), message)
            << provider;
    }
    // Antigravity's service reads the record itself, with the same outcome.
    EXPECT_TRUE(failure<AntigravityError>([&] { fetcher.fetchSnapshot(connectionOf("antigravity")); }));
    // Checked once at the end, so it covers all the services above, Antigravity included.
    EXPECT_TRUE(server->requests().empty());
}

// Unlike the key-based services above, these five share one error, whose message sends the user to
// Reconnect.
TEST_F(ConnectionSnapshotFetcherTest, AnOAuthServiceWithoutATokenIsUnauthorizedBeforeAnyRequest) {
    for (const char* provider : {"codex", "claude", "grok", "kimi", "cursor"}) {
        const auto error = failure<UsageServiceError>([&] { fetcher.fetchSnapshot(connectionOf(provider)); });
        ASSERT_TRUE(error) << provider;
        EXPECT_EQ(*error, UsageServiceError::unauthorized()) << provider;
        EXPECT_EQ(error->message(),
                  "The token is invalid or unauthorized. Choose Reconnect in the account's “…” menu.");
    }
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(ConnectionSnapshotFetcherTest, AnUnknownServiceStringIsAnUnrecognizedAnswer) {
    // A name the table lacks, a known name in the wrong case, and an empty string: the match is
    // exact, with no fallback to a default service.
    for (const char* provider : {"openai", "Codex", ""}) {
        const auto error = failure<UsageServiceError>([&] { fetcher.fetchSnapshot(connectionOf(provider)); });
        ASSERT_TRUE(error) << provider;
        EXPECT_EQ(*error, UsageServiceError::invalidResponse());
    }
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(ConnectionSnapshotFetcherTest, AFailedFetchPostsNoNotification) {
    enableReminders();
    const AccountConnectionRecord connection = connectionOf("opencodego");
    store(connection, OpenCodeGoCredentials{"ocg-key"});
    rememberPastReset(connection, "OpenCode Go", "weekly");
    server->route(OpenCodeGoUsageService::usageURL(), FakeUrlLoader::json(500, "down"));

    EXPECT_TRUE(failure<OpenCodeGoUsageError>([&] { fetcher.fetchSnapshot(connection); }));
    EXPECT_TRUE(center.added().empty());
    // The planted date is still there, so a later fetch that succeeds can still announce the
    // reset.
    EXPECT_EQ(rememberedReset(connection, "OpenCode Go", "weekly"), kStart.adding(-86400));
}

// --- Codex ---

TEST_F(ConnectionSnapshotFetcherTest, CodexWithoutResetCreditsStillBuildsAndNotifies) {
    enableReminders();
    const AccountConnectionRecord connection = connectionOf("codex");
    store(connection, CodexCredentials{"codex-token", "refresh", "", kFarFuture, "acct-1", ""});
    server->route(UsageService::defaultUsageURL(), FakeUrlLoader::json(200, codexUsageBody()));
    // Only the credits request fails. The fetcher treats it as an extra: the snapshot is still
    // built, with no credits, instead of the error being passed on.
    server->route(UsageService::defaultResetCreditsURL(), FakeUrlLoader::json(500, "down"));
    rememberPastReset(connection, "Codex", "weekly");

    const ConnectionUsageSnapshot snapshot = fetcher.fetchSnapshot(connection);
    EXPECT_TRUE(snapshot.availableResetCredits.empty());
    EXPECT_EQ(snapshot.resetCredits, 0);
    // One request means that the failed credits call was tried and not repeated.
    EXPECT_EQ(server->requestsTo(UsageService::defaultResetCreditsURL()).size(), 1u);
    // The answer also dates the session window, but no earlier date was planted for it, so only
    // the weekly one is announced.
    EXPECT_EQ(notificationBodies(), std::vector<std::string>{"Codex (Work) \u00b7 Weekly quota has reset."});
}

TEST_F(ConnectionSnapshotFetcherTest, CodexAsksForResetCreditsOnlyAfterTheUsageSucceeded) {
    const AccountConnectionRecord connection = connectionOf("codex");
    // The record has a refresh token, so the absence of a renewal below is not for want of one.
    store(connection, CodexCredentials{"codex-token", "refresh", "", kFarFuture, "", ""});
    server->route(UsageService::defaultUsageURL(), FakeUrlLoader::json(401, "{}"));
    // The credits address would answer successfully, so the empty request list below comes from
    // the fetcher's order of work and not from a missing route.
    server->route(UsageService::defaultResetCreditsURL(), FakeUrlLoader::json(200, kCodexResetCreditsBody));

    EXPECT_EQ(failure<UsageServiceError>([&] { fetcher.fetchSnapshot(connection); }),
              UsageServiceError::unauthorized());
    EXPECT_TRUE(server->requestsTo(UsageService::defaultResetCreditsURL()).empty());
    // Codex never retries: one request, no renewal.
    EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(ConnectionSnapshotFetcherTest, ALegacyCodexConnectionTakesItsAccountFromTheSingleAccountItem) {
    const AccountConnectionRecord connection = connectionOf("codex", /*legacy=*/true);
    // Written straight to the shared legacy item, because store() is what fills the record under
    // the connection's own key below.
    writeKeychainItem(CodexCredentials{"legacy-token", "refresh", "", kFarFuture, "legacy-acct", ""}.encoded(),
                      kKeychainService, kLegacyCodexCredentialsAccount, kKeychainAccessGroup);
    // A record under the connection's own key is not the legacy connection's.
    store(connection, CodexCredentials{"other-token", "refresh", "", kFarFuture, "other-acct", ""});
    server->route(UsageService::defaultUsageURL(), FakeUrlLoader::json(200, codexUsageBody()));

    fetcher.fetchSnapshot(connection);
    const auto sent = server->requestsTo(UsageService::defaultUsageURL());
    ASSERT_EQ(sent.size(), 1u);
    // "other-token" here would mean that the record under the connection's own key had been read.
    EXPECT_EQ(bearer(sent[0]), "Bearer legacy-token");
    EXPECT_EQ(sent[0].header("ChatGPT-Account-Id"), "legacy-acct");
}

// --- Kimi and Cursor: one retry after a refused token ---

TEST_F(ConnectionSnapshotFetcherTest, KimiRetriesOnceWithARenewedTokenAndAFreshlyReadDeviceId) {
    const AccountConnectionRecord connection = connectionOf("kimi");
    store(connection, KimiCredentials{"kimi-old", "refresh-1", "Bearer", "kimi-code", kFarFuture, "device-1"});
    server->route(
        kimiTokenEndpoint(),
        FakeUrlLoader::json(200, R"({"access_token":"kimi-new","refresh_token":"refresh-2","expires_in":28800,)"
                                 R"("token_type":"Bearer","scope":"kimi-code"})"));
    // The lasting answer. The route added after it takes precedence but serves only one request,
    // so the first usage request is refused and the second one ends up here.
    server->route(kimiUsageEndpoint(), FakeUrlLoader::json(200, R"({"usage":{"limit":100,"used":25}})"));
    // The first answer refuses the token; meanwhile the stored record got another device identifier.
    server->route(
        [](const HttpRequest& request) { return request.url == kimiUsageEndpoint(); },
        [&connection](const HttpRequest&) {
            // Rewrites the record while the first request is under way. The token stays the same
            // and only the device changes, so the retry can send "device-2" only if the record is
            // read again.
            store(connection, KimiCredentials{"kimi-old", "refresh-1", "Bearer", "kimi-code", kFarFuture, "device-2"});
            return FakeUrlLoader::json(401, "{}");
        },
        1);

    const ConnectionUsageSnapshot snapshot = fetcher.fetchSnapshot(connection);
    EXPECT_EQ(snapshot.weeklyUsedPercent, 25);
    const auto usage = server->requestsTo(kimiUsageEndpoint());
    // Exactly two: the refused request and its single retry.
    ASSERT_EQ(usage.size(), 2u);
    EXPECT_EQ(bearer(usage[0]), "Bearer kimi-old");
    EXPECT_EQ(usage[0].header("X-Msh-Device-Id"), "device-1");
    EXPECT_EQ(bearer(usage[1]), "Bearer kimi-new");
    EXPECT_EQ(usage[1].header("X-Msh-Device-Id"), "device-2");
    // The unexpired token was renewed only because it had been refused.
    const auto renewals = server->requestsTo(kimiTokenEndpoint());
    ASSERT_EQ(renewals.size(), 1u);
    // The renewal has to send the stored refresh token, which travels in the request body.
    EXPECT_NE(renewals[0].body.find("refresh_token=refresh-1"), std::string::npos);
    // The renewed token must also be saved, or the next fetch would start again with the refused
    // one.
    EXPECT_EQ(ConnectionSecrets::loadKimiCredentials(connection.oauthCredentialKey())->accessToken, "kimi-new");
}

TEST_F(ConnectionSnapshotFetcherTest, KimiRefusedTwiceFailsAsUnauthorizedWithoutAThirdRequest) {
    const AccountConnectionRecord connection = connectionOf("kimi");
    store(connection, KimiCredentials{"kimi-old", "refresh-1", "Bearer", "kimi-code", kFarFuture, "device-1"});
    server->route(kimiTokenEndpoint(), FakeUrlLoader::json(200, R"({"access_token":"kimi-new","expires_in":28800})"));
    // This refusal has no limit on its uses, so the retry with the renewed token is refused as
    // well and a loop of retries would show up in the counts below.
    server->route(kimiUsageEndpoint(), FakeUrlLoader::json(401, "{}"));

    EXPECT_EQ(failure<KimiUsageServiceError>([&] { fetcher.fetchSnapshot(connection); }),
              KimiUsageServiceError::unauthorized());
    EXPECT_EQ(server->requestsTo(kimiUsageEndpoint()).size(), 2u);
    // The second refusal must not start another renewal.
    EXPECT_EQ(server->requestsTo(kimiTokenEndpoint()).size(), 1u);
}

TEST_F(ConnectionSnapshotFetcherTest, KimiPassesOnAFailedRenewalAndOtherRefusalsWithoutRetrying) {
    const AccountConnectionRecord connection = connectionOf("kimi");
    store(connection, KimiCredentials{"kimi-old", "refresh-1", "Bearer", "kimi-code", kFarFuture, "device-1"});
    // The refresh token itself is rejected, so there is no new token to retry with and the usage
    // address is asked only once.
    server->route(kimiTokenEndpoint(), FakeUrlLoader::json(400, R"({"error":"invalid_grant"})"));
    server->route(kimiUsageEndpoint(), FakeUrlLoader::json(401, "{}"));

    // The renewal's error replaces the refusal.
    EXPECT_TRUE(failure<KimiOAuthError>([&] { fetcher.fetchSnapshot(connection); }));
    EXPECT_EQ(server->requestsTo(kimiUsageEndpoint()).size(), 1u);

    // Clears the recorded requests so that the counts below concern only the second fetch; the
    // token route stays in place.
    server->clearRequests();
    // A server error says nothing about the token, so it must lead to neither a renewal nor a
    // retry.
    server->route(kimiUsageEndpoint(), FakeUrlLoader::json(500, "down"));
    EXPECT_TRUE(failure<KimiUsageServiceError>([&] { fetcher.fetchSnapshot(connection); }));
    EXPECT_EQ(server->requestsTo(kimiUsageEndpoint()).size(), 1u);
    EXPECT_TRUE(server->requestsTo(kimiTokenEndpoint()).empty());
}

TEST_F(ConnectionSnapshotFetcherTest, CursorRetriesOnceWithATokenRenewedForTheRefusedOne) {
    const AccountConnectionRecord connection = connectionOf("cursor");
    store(connection, CursorCredentials{kCursorToken, "refresh-1", kFarFuture, "user_1"});
    const CursorEndpoints& endpoints = CursorEndpoints::standard();
    server->route(
        endpoints.keyExchange,
        FakeUrlLoader::json(200, json({{"accessToken", kCursorRenewedToken}, {"refreshToken", "refresh-2"}}).dump()));
    // Routes the lasting answers for Cursor first; the refusal added next covers only the first
    // usage request, so the retry gets the normal answer.
    answerCursor(*server, cursorBotQuota());
    server->route(endpoints.currentPeriodUsage, FakeUrlLoader::json(401, "{}"), std::nullopt, 1);

    const ConnectionUsageSnapshot snapshot = fetcher.fetchSnapshot(connection);
    EXPECT_EQ(snapshot.usedPercent, 30);
    EXPECT_EQ(snapshot.botUsedPercent, 40);
    const auto usage = server->requestsTo(endpoints.currentPeriodUsage);
    ASSERT_EQ(usage.size(), 2u);
    EXPECT_EQ(bearer(usage[0]), "Bearer " + kCursorToken);
    EXPECT_EQ(bearer(usage[1]), "Bearer " + kCursorRenewedToken);
    const auto renewals = server->requestsTo(endpoints.keyExchange);
    ASSERT_EQ(renewals.size(), 1u);
    // Cursor's exchange carries the refresh token as the bearer, not the access token that was
    // refused.
    EXPECT_EQ(bearer(renewals[0]), "Bearer refresh-1");

    // Refused again: that refusal is the error, and nothing is renewed a second time.
    server->clearRequests();
    // A 403 counts as a refused token just as the 401 did. The fetch now starts from the token
    // saved above, is refused, renews once and is refused again, giving two usage requests and one
    // exchange.
    server->route(endpoints.currentPeriodUsage, FakeUrlLoader::json(403, "{}"));
    EXPECT_EQ(failure<CursorUsageError>([&] { fetcher.fetchSnapshot(connection); }), CursorUsageError::unauthorized());
    EXPECT_EQ(server->requestsTo(endpoints.currentPeriodUsage).size(), 2u);
    EXPECT_EQ(server->requestsTo(endpoints.keyExchange).size(), 1u);
}

TEST_F(ConnectionSnapshotFetcherTest, CursorWithoutItsBotQuotaLeavesTheBotWindowUndated) {
    enableReminders();
    const AccountConnectionRecord connection = connectionOf("cursor");
    store(connection, CursorCredentials{kCursorToken, "refresh-1", kFarFuture, "user_1"});
    // Everything but the bot quota is answered as usual, so the billing figures must come through
    // without it.
    answerCursor(*server, FakeUrlLoader::json(500, "down"));
    rememberPastReset(connection, "Cursor", "billing");

    const ConnectionUsageSnapshot snapshot = fetcher.fetchSnapshot(connection);
    EXPECT_EQ(snapshot.usedPercent, 30);
    EXPECT_EQ(snapshot.botUsedPercent, std::nullopt);
    EXPECT_EQ(server->requestsTo(CursorEndpoints::standard().botQuota).size(), 1u);
    EXPECT_EQ(notificationBodies(), std::vector<std::string>{"Cursor (Work) \u00b7 Billing cycle quota has reset."});
    // With no quota there is no reset date, and the window leaves no file behind.
    EXPECT_EQ(rememberedReset(connection, "Cursor", "grok-bot"), std::nullopt);

    // Calls the usage step directly to show that the failed quota is already absent from the
    // response, while the billing date is kept.
    const CursorUsageResponse response = fetcher.fetchCursorUsage(kCursorToken, connection);
    EXPECT_EQ(response.botQuota, std::nullopt);
    EXPECT_EQ(response.resetsAt, Date::fromUnix(static_cast<double>(unixOf(kInTwelveDays))));
}

// --- Antigravity ---

TEST_F(ConnectionSnapshotFetcherTest, AntigravityLocksUnderItsConnectionKeyOrTheLegacyNameAndStoresUnderTheOAuthItem) {
    // A legacy connection locks under the plain service name, a newer one under its own id, so
    // renewals of different connections do not wait for each other.
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "connection");
        const AccountConnectionRecord connection = connectionOf("antigravity", legacy);
        // The id is put in lower case; a different spelling would name a different lock file and
        // the lock would no longer exclude anyone.
        const std::string lockName =
            legacy ? std::string("antigravity") : "connection-" + connection.id.lowercaseString();
        EXPECT_EQ(ConnectionSnapshotFetcher::antigravityCredentialKey(connection), lockName);

        // Due for renewal, so the service takes its refresh lock and saves what it gets.
        store(connection, AntigravityCredentials{"ag-stale", "refresh", kStart.adding(10), "me@example.com"});
        server->route(AntigravityTokenClient::tokenEndpoint(),
                      FakeUrlLoader::json(200, R"({"access_token":"ag-renewed","expires_in":3600})"), "POST");
        answerAntigravity(*server);
        // Drops the requests of the previous round, so that at(0) below is this round's quota
        // request.
        server->clearRequests();

        const ConnectionUsageSnapshot snapshot = fetcher.fetchSnapshot(connection);
        EXPECT_EQ(snapshot.usedPercent, 75);
        // The lock file stays after the fetch, so its presence shows which name was locked.
        EXPECT_TRUE(fs::exists(container() / CredentialRefreshLock::fileName(lockName)));
        EXPECT_EQ(bearer(server->requestsTo(antigravityQuotaURL()).at(0)), "Bearer ag-renewed");
        // The lock name and the storage key are separate: the renewed token is looked up under the
        // connection's OAuth key in both rounds.
        const auto saved = ConnectionSecrets::loadAntigravityCredentials(connection.oauthCredentialKey());
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->accessToken, "ag-renewed");
    }
}

// --- Qoder ---

TEST_F(ConnectionSnapshotFetcherTest, QoderStoresItsNewJobTokenUnlessTheRefreshWasCancelled) {
    const AccountConnectionRecord connection = connectionOf("qoder");
    // Starts without a job token, so the fetch has to exchange the personal token first and has a
    // new one to keep.
    const QoderCredentials stored{"pt-token", QoderRegion::global, std::nullopt};
    store(connection, stored);
    server->route(qoderExchangeURL(), FakeUrlLoader::json(200, R"({"token": "job-1", "expires_in": 3600})"));

    // Cancelled while the usage request runs: the answer arrives, but nothing is kept.
    std::stop_source cancel;
    // Stopping from inside the answer places the cancellation after the exchange and before the
    // save, the one moment at which the new token could still be stored by mistake.
    server->route([](const HttpRequest& request) { return request.url == qoderUsageURL(); },
                  [&cancel](const HttpRequest&) {
                      cancel.request_stop();
                      return FakeUrlLoader::json(200, kQoderUsageBody);
                  });
    EXPECT_TRUE(failure<CancelledError>([&] { fetcher.fetchSnapshot(connection, cancel.get_token()); }));
    // The record equals the original, so "job-1" was dropped along with the cancelled fetch.
    EXPECT_EQ(ConnectionSecrets::loadQoderCredentials(connection.oauthCredentialKey()), stored);

    // Takes over from the cancelling route; the same fetch without a stop request must now succeed
    // and keep the token.
    server->route(qoderUsageURL(), FakeUrlLoader::json(200, kQoderUsageBody));
    fetcher.fetchSnapshot(connection);
    const auto saved = ConnectionSecrets::loadQoderCredentials(connection.oauthCredentialKey());
    // Both the record and its optional token are checked before the next line reads the token's
    // value.
    ASSERT_TRUE(saved && saved->accessToken);
    EXPECT_EQ(saved->accessToken->value, "job-1");
}

// --- Grok ---

TEST_F(ConnectionSnapshotFetcherTest, GrokRemembersOneCreditsWindowNamedAfterItsPeriod) {
    const AccountConnectionRecord connection = connectionOf("grok");
    // Valid beyond the month this test skips.
    store(connection, GrokCredentials{"grok-token", "refresh", kStart.adding(90 * 86400), "", "", "", "", "", ""});
    // A period ending thirty days ahead is named "Monthly" at the end of this test, whereas the
    // Grok case in the table gives "Weekly".
    const Date periodEnd = kStart.adding(30 * 86400);
    using namespace grokbilling;
    // The answer is a gRPC body: a data frame with the credits, then a trailer frame whose status
    // 0 marks the call as successful.
    server->route(GrokUsageService::defaultEndpoint(),
                  grpc(dataFrame(creditsPayload(10, unixOf(periodEnd))) + trailerFrame("grpc-status: 0\r\n")));

    fetcher.fetchSnapshot(connection);
    // One file shows that the window is stored under the fixed id "credits" and not once per
    // period name.
    EXPECT_EQ(rememberedWindowCount(), 1u);
    EXPECT_EQ(rememberedReset(connection, "Grok", "credits"), periodEnd);

    // A month later the period has reset: the notification names it "Monthly".
    enableReminders();
    // One minute past the end of the first period, so the date remembered by the first fetch now
    // lies in the past.
    clock.set(periodEnd.adding(60));
    // The new answer ends thirty days after the remembered date. That later date is what makes the
    // notifier announce a reset.
    server->route(
        GrokUsageService::defaultEndpoint(),
        grpc(dataFrame(creditsPayload(1, unixOf(periodEnd.adding(30 * 86400)))) + trailerFrame("grpc-status: 0\r\n")));
    fetcher.fetchSnapshot(connection);
    EXPECT_EQ(notificationBodies(), std::vector<std::string>{"Grok (Work) \u00b7 Monthly quota has reset."});
}

}  // namespace
}  // namespace tallimo
