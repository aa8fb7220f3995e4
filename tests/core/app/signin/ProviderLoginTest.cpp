/*
 * Drives ProviderLogin through whole sign-ins with typed keys, browser redirects, Cursor's polling
 * and device codes. The fixture joins it to a catalog that stores the new connection, a scripted
 * URL loader, a fake clock and a main queue that the tests drain by hand. connect() starts an
 * attempt and its ending arrives through the queue, so results are checked after settle(). In
 * timed flows a test first waits until the worker sleeps on the clock, and only then advances it.
 * Browser redirects travel over real loopback sockets, while the services' answers are scripted.
 */
#include "core/app/signin/ProviderLogin.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/app/catalog/ConnectionCatalog.h"
#include "core/platform/BackgroundWriter.h"
#include "core/platform/Crypto.h"
#include "core/platform/Json.h"
#include "core/platform/Preferences.h"
#include "core/services/credentials/ConnectionSecrets.h"
#include "core/services/credentials/LoopbackOAuthCallbackServer.h"
#include "core/services/providers/KeychainStore.h"
#include "core/services/providers/OAuthError.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "core/services/providers/UsageRequestCooldownError.h"
#include "core/services/providers/commandcode/CommandCodeUsageError.h"
#include "core/services/providers/cursor/CursorEndpoints.h"
#include "core/services/providers/cursor/CursorUsageError.h"
#include "core/services/providers/deepseek/DeepSeekBalanceError.h"
#include "core/services/providers/deepseek/DeepSeekBalanceService.h"
#include "core/services/providers/glm/GLMUsageError.h"
#include "core/services/providers/kimi/KimiOAuthError.h"
#include "core/services/providers/minimax/MiniMaxUsageError.h"
#include "core/services/providers/musecode/MuseCodeError.h"
#include "core/services/providers/musecode/MuseCodeOAuthClient.h"
#include "core/services/providers/opencodego/OpenCodeGoUsageError.h"
#include "core/services/providers/qoder/QoderRegion.h"
#include "core/services/providers/qoder/QoderUsageError.h"
#include "tests/support/FailingDisk.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/HangGuard.h"
#include "tests/support/HeldFetch.h"
#include "tests/support/ManualMainQueue.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using testing::FakeClock;
using testing::FakeUrlLoader;
using testing::kHangGuardSeconds;
using testing::ManualMainQueue;
using testing::TestEnvironment;
using Request = ProviderLogin::Request;

// The fake clock's first reading. It moves only when a test advances it, so an expected time such
// as kStart.adding(3600) can be compared exactly.
const Date kStart{700000000};
const std::string kInterrupted = "The connection was interrupted. Please try again.";

// The desktop's URL handler as the tests see it: every address asked for, and a switch to refuse.
class RecordingOpener final : public UrlOpener {
public:
    bool open(const std::string& url) override {
        // The address is recorded before the answer is given, so a refused opening can be checked
        // too.
        opened.push_back(url);
        return succeeds;
    }
    std::vector<std::string> opened;
    bool succeeds = true;
};

// A port nobody listens on right now, as the system hands it out.
std::uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port asks the system to choose one. getsockname reads the choice back, and
    // closing the socket frees the port again so that the login's listener can bind it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads this as the size of the buffer and writes the used size back, so it has to
    // be set before the call.
    socklen_t length = sizeof(address);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The socket address holds the port in network byte order, while the rest of the tests use it
    // as a plain number.
    return ntohs(address.sin_port);
}

// True when something accepts connections on the loopback port.
bool isListening(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The connection is made by the kernel as soon as a socket listens there, so this does not
    // wait for anyone to accept or answer.
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// The value of `name` in the query of `url` (no decoding: the values used here are URL-safe).
std::string queryValue(const std::string& url, const std::string& name) {
    // The search begins at the question mark, so a match in the path before it does not count.
    const auto start = url.find(name + "=", url.find('?'));
    if (start == std::string::npos) return {};
    const auto valueStart = start + name.size() + 1;
    // For the last value of a query find returns npos. The length is then far larger than what is
    // left, and substr stops at the end of the text.
    return url.substr(valueStart, url.find('&', valueStart) - valueStart);
}

// A Cursor-style access token whose payload is `payload`.
std::string jwt(const std::string& payload) { return "eyJhbGciOiJub25lIn0." + base64UrlEncode(payload) + ".signature"; }

// The Google sign-in client that the Antigravity service plugs in, without the network.
class ScriptedAntigravityClient final : public AntigravitySignInClient {
public:
    std::string authorizationURL(const OAuthAttempt& attempt) const override {
        // The state is put into the address so that a test can read it back with queryValue and
        // send a redirect that belongs to this attempt.
        return "https://accounts.example.invalid/auth?state=" + attempt.state;
    }
    AntigravityCredentials exchangeCode(const OAuthCallback& callback, const OAuthAttempt& attempt,
                                        std::stop_token) const override {
        // This has to come before the return: a refused or foreign callback leaves here and never
        // gets credentials. A denied access is turned into a cancellation, which is why
        // AnAntigravityRefusalEndsQuietly sees no message.
        validateOAuthCallback(callback, attempt, OAuthAccessDenied::asCancellation);
        return {"g-access", "g-refresh", Date{10}, "me@example.com"};
    }
};

// Fills in the provider only. The keys stay empty unless a test sets them, which
// MissingKeysFailWithTheServicesOwnErrorAndSendNothing depends on.
Request request(UsageProvider provider) {
    Request r;
    r.provider = provider;
    return r;
}

// Members are initialised in the order they are written. The login's environment takes the queue,
// browser, loader and clock, so these have to stay above makeCatalog() and makeLogin(). The
// lambdas capture the fixture itself and read its members only when they are called.
class ProviderLoginTest : public ::testing::Test {
protected:
    TestEnvironment environment;
    ManualMainQueue queue;
    FakeClock clock{kStart};
    std::shared_ptr<FakeUrlLoader> loader = std::make_shared<FakeUrlLoader>();
    RecordingOpener browser;
    int activations = 0;
    // Picked once per test, so that a test knows where to send the redirect and can ask whether
    // the listener is still there.
    std::uint16_t listenerPort = freeLoopbackPort();
    std::unique_ptr<ConnectionCatalog> catalog = makeCatalog();
    std::unique_ptr<ProviderLogin> login = makeLogin();

    // What each completion saw.
    std::vector<Uuid> connected;
    std::vector<bool> connectingAtCompletion;
    std::vector<int> activationsAtCompletion;
    // The catalog's own refreshes answer at once unless a test holds them; the catalog's end stops them.
    testing::HeldFetch refreshes{false};

    ~ProviderLoginTest() override {
        // Members are destroyed in reverse order, so refreshes and the completion records would
        // disappear before the catalog and the login that use them. Both are therefore released
        // here, the login first because connect() has given it the catalog.
        login.reset();
        catalog.reset();
    }

    std::unique_ptr<ConnectionCatalog> makeCatalog() {
        ConnectionCatalog::Options options;
        options.fetch = [this](const AccountConnectionRecord& r, std::stop_token stop) { return refreshes(r, stop); };
        options.reloadTimelines = [](const std::string&) {};
        // The catalog reads the same clock as the login, so one advance moves both.
        options.now = [this] { return clock.now(); };
        return std::make_unique<ConnectionCatalog>(queue, std::move(options));
    }
    std::unique_ptr<ProviderLogin> makeLogin() {
        ProviderLogin::Environment env{queue, browser, loader, clock};
        env.activateApplication = [this] { ++activations; };
        // Both arguments are ignored, so every browser sign-in listens on this test's free port
        // and not on one that the machine may already be using.
        env.listenerPort = [this](UsageProvider, std::uint16_t) { return listenerPort; };
        env.makeAntigravityClient = [](std::shared_ptr<UrlLoader>, std::function<Date()>, double) {
            return std::make_unique<ScriptedAntigravityClient>();
        };
        return std::make_unique<ProviderLogin>(std::move(env));
    }

    void connect(Request r) {
        // The values are read inside the completion because their order is the point: the attempt
        // and its code must be gone by then, and the activation must still be to come. After
        // settle() the difference could no longer be seen.
        login->connect(std::move(r), *catalog, [this](const Uuid& id) {
            connected.push_back(id);
            connectingAtCompletion.push_back(login->isConnecting() || login->authorization().has_value());
            activationsAtCompletion.push_back(activations);
        });
    }
    // Runs the main queue until the attempt has ended.
    void settle() {
        // A failed assertion leaves only this helper, and the test goes on. The second drain runs
        // what is still queued once the attempt is idle, so the checks that follow see the
        // finished state.
        ASSERT_TRUE(queue.drainUntil([&] { return !login->isConnecting(); }, kHangGuardSeconds));
        queue.drain();
    }
    // Runs the main queue until the attempt shows its device code.
    void waitForCode() {
        // The attempt is still running when this returns. A test has to end it by moving the clock
        // or by cancelling.
        ASSERT_TRUE(queue.drainUntil([&] { return login->authorization().has_value(); }, kHangGuardSeconds));
    }
    template <class Record>
    std::optional<Record> storedCredentials(const Uuid& id) {
        // Goes through the catalog's record to find the key and then reads the secret stored under
        // it. A match therefore proves both that the connection is listed and that its credentials
        // were saved; an unknown id gives nothing.
        const auto record = catalog->connection(id);
        if (!record) return std::nullopt;
        return ConnectionSecrets::loadDecodable<Record>(record->oauthCredentialKey());
    }
    // Every request so far went to a host of the test's scripted routes (nothing reached a service).
    std::size_t requestCount() const { return loader->requests().size(); }
};

// --- The coordinator's own rules ---

TEST_F(ProviderLoginTest, KeySignInSavesChecksAndHandsTheNewIdBack) {
    loader->route(DeepSeekBalanceService::balanceURL(),
                  FakeUrlLoader::json(200, R"({"is_available":true,"balance_infos":[{"currency":"USD",
                      "total_balance":"5.00","granted_balance":"0.00","topped_up_balance":"5.00"}]})"));
    Request r = request(UsageProvider::deepseek);
    r.deepSeekAPIKey = "sk-typed-key";
    refreshes.hold();  // the new connection is seen before the catalog's own refresh answers
    connect(r);
    // Already true when connect() returns, before anything has been drained, so a caller can show
    // progress at once.
    EXPECT_TRUE(login->isConnecting());
    EXPECT_FALSE(login->errorMessage());
    settle();

    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connectingAtCompletion, std::vector<bool>{false});  // idle before the completion runs
    EXPECT_EQ(activationsAtCompletion, std::vector<int>{0});      // brought forward after it
    EXPECT_EQ(activations, 1);
    EXPECT_FALSE(login->errorMessage());
    EXPECT_EQ(storedCredentials<DeepSeekCredentials>(connected[0]), DeepSeekCredentials{"sk-typed-key"});
    const auto requests = loader->requestsTo(DeepSeekBalanceService::balanceURL());
    ASSERT_EQ(requests.size(), 1u);
    // The check must use the login's own time limit for typed keys and not the loader's default.
    EXPECT_EQ(requests[0].timeoutSeconds, ProviderLogin::kKeyCheckTimeoutSeconds);
    // Listed at once, loading until the catalog's own refresh answers.
    ASSERT_TRUE(catalog->snapshots().contains(connected[0]));
    EXPECT_TRUE(catalog->snapshots().at(connected[0]).isLoading);
    EXPECT_TRUE(browser.opened.empty());
    // A log outlives the sign-in, so no line may contain the typed key.
    for (const auto& line : TestEnvironment::logLines())
        EXPECT_EQ(line.find("sk-typed-key"), std::string::npos) << line;
}

TEST_F(ProviderLoginTest, ConnectWhileConnectingStartsNothing) {
    // The check hangs until it is cancelled, so the second connect() is sure to meet a running
    // attempt. The single request counted at the end shows that the second key was not sent.
    loader->route(DeepSeekBalanceService::balanceURL(), {.blockUntilCancelled = true});
    Request r = request(UsageProvider::deepseek);
    r.deepSeekAPIKey = "sk-first";
    connect(r);
    // The first request has to be on its way before the second connect(), or the final count could
    // not tell which attempt sent it.
    ASSERT_TRUE(queue.drainUntil([&] { return requestCount() == 1; }, kHangGuardSeconds));
    r.deepSeekAPIKey = "sk-second";
    connect(r);
    login->cancel();
    queue.drain();
    EXPECT_EQ(requestCount(), 1u);
    EXPECT_TRUE(connected.empty());
}

TEST_F(ProviderLoginTest, MissingKeysFailWithTheServicesOwnErrorAndSendNothing) {
    struct Case {
        UsageProvider provider;
        std::string message;
    };
    // The expected texts come from each service's own error type, so a change of wording there
    // does not break this test.
    const Case cases[] = {
        {UsageProvider::glm, GLMUsageError(GLMUsageError::Case::invalidKey).message()},
        {UsageProvider::minimax, MiniMaxUsageError(MiniMaxUsageError::Case::invalidKey).message()},
        {UsageProvider::qoder, QoderUsageError(QoderUsageError::Case::invalidPAT).message()},
        {UsageProvider::deepseek, DeepSeekBalanceError(DeepSeekBalanceError::Case::invalidKey).message()},
        {UsageProvider::opencodego, OpenCodeGoUsageError(OpenCodeGoUsageError::Case::invalidKey).message()},
        {UsageProvider::commandcode, CommandCodeUsageError(CommandCodeUsageError::Case::invalidKey).message()},
    };
    // One login serves all cases in turn. Each attempt has to replace the message left by the one
    // before it, or the next comparison would fail.
    for (const Case& c : cases) {
        connect(request(c.provider));
        settle();
        EXPECT_EQ(login->errorMessage(), c.message) << rawValue(c.provider);
    }
    EXPECT_EQ(requestCount(), 0u);
    EXPECT_TRUE(connected.empty());
    EXPECT_TRUE(catalog->connections().empty());
}

TEST_F(ProviderLoginTest, RefusedOrMalformedKeysShowTheCheckErrorAndSaveNothing) {
    // Every service answers 401; keys of a form the service refuses are never sent.
    loader->route([](const HttpRequest&) { return true; },
                  [](const HttpRequest&) { return FakeUrlLoader::json(401, "{}"); });
    struct Case {
        Request request;
        std::string message;
        bool sent;
    };
    // The field is passed as a pointer to member, so one helper can fill in any of the key fields.
    // Qoder is built separately below because its credentials also hold a region.
    auto with = [](UsageProvider provider, auto field, std::string key) {
        Request r = request(provider);
        r.*field = std::move(key);
        return r;
    };
    Request qoder = request(UsageProvider::qoder);
    qoder.qoderCredentials = QoderCredentials{"pt-token", QoderRegion::global, std::nullopt};
    const Case cases[] = {
        {with(UsageProvider::glm, &Request::glmAPIKey, "glm-key"),
         GLMUsageError(GLMUsageError::Case::unauthorized).message(), true},
        {with(UsageProvider::glm, &Request::glmAPIKey, "glm key"),
         GLMUsageError(GLMUsageError::Case::invalidKey).message(), false},
        {with(UsageProvider::minimax, &Request::miniMaxAPIKey, "mm-token-plan-key"),
         MiniMaxUsageError(MiniMaxUsageError::Case::unauthorized).message(), true},
        {qoder, QoderUsageError(QoderUsageError::Case::unauthorized).message(), true},
        {with(UsageProvider::deepseek, &Request::deepSeekAPIKey, "sk-key"),
         DeepSeekBalanceError(DeepSeekBalanceError::Case::unauthorized).message(), true},
        {with(UsageProvider::opencodego, &Request::openCodeGoAPIKey, "oc-key"),
         OpenCodeGoUsageError(OpenCodeGoUsageError::Case::unauthorized).message(), true},
        {with(UsageProvider::commandcode, &Request::commandCodeAPIKey, "cc-key"),
         CommandCodeUsageError(CommandCodeUsageError::Case::unauthorized).message(), true},
    };
    for (const Case& c : cases) {
        // Without this, requests of earlier cases would be counted and a key that was never sent
        // would look as if it had been.
        loader->clearRequests();
        connect(c.request);
        settle();
        EXPECT_EQ(login->errorMessage(), c.message) << rawValue(c.request.provider);
        // Asks only whether anything was sent, since a check may need more than one request:
        // Qoder's exchanges its token before it reads the usage.
        EXPECT_EQ(requestCount() > 0, c.sent) << rawValue(c.request.provider);
    }
    EXPECT_TRUE(connected.empty());
    EXPECT_TRUE(catalog->connections().empty());
}

TEST_F(ProviderLoginTest, ARateLimitedCheckShowsTheCooldownAndTheNextOneSendsNothing) {
    loader->route(DeepSeekBalanceService::balanceURL(), FakeUrlLoader::json(429, "{}", {{"Retry-After", "120"}}));
    Request r = request(UsageProvider::deepseek);
    r.deepSeekAPIKey = "sk-key";
    // Retry-After gives 120 seconds from the time of the answer. The clock stands still between
    // the two attempts, so the second falls inside the same cooldown and has to show the same
    // message with no request of its own.
    const std::string cooldown = UsageRequestCooldownError(kStart.adding(120)).message();
    for (int attempt = 0; attempt < 2; ++attempt) {
        connect(r);
        settle();
        EXPECT_EQ(login->errorMessage(), cooldown) << attempt;
    }
    EXPECT_EQ(requestCount(), 1u);
    EXPECT_TRUE(catalog->connections().empty());
}

TEST_F(ProviderLoginTest, ACheckThatTimesOutShowsTheLoadersMessage) {
    // The route fails with the loader's timeout error at once, so no time has to pass. What is
    // tested is that the loader's wording reaches the user unchanged.
    loader->route(DeepSeekBalanceService::balanceURL(), {.transportError = UrlError::Code::timedOut});
    Request r = request(UsageProvider::deepseek);
    r.deepSeekAPIKey = "sk-key";
    connect(r);
    settle();
    EXPECT_EQ(login->errorMessage(), UrlError(UrlError::Code::timedOut).message());
    EXPECT_TRUE(connected.empty());
}

TEST_F(ProviderLoginTest, QoderSavesTheJobTokenItsCheckObtained) {
    // The addresses are built for the same region as the credentials below, so a check that asked
    // another region would not find these routes.
    const std::string base = apiBaseURL(QoderRegion::china);
    loader->route(base + "/api/v1/jobToken/exchange",
                  FakeUrlLoader::json(200, R"({"token":"job-1","expires_in":3600})"));
    loader->route(base + "/api/v2/quota/usage",
                  FakeUrlLoader::json(200, R"({"user_id":"u-1","user_type":"pro","total_usage_percentage":0.25})"));
    Request r = request(UsageProvider::qoder);
    r.qoderCredentials = QoderCredentials{"pt-token", QoderRegion::china, std::nullopt};
    connect(r);
    settle();
    ASSERT_EQ(connected.size(), 1u);
    const auto stored = storedCredentials<QoderCredentials>(connected[0]);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->personalAccessToken, "pt-token");
    ASSERT_TRUE(stored->accessToken);
    // The request went in without a job token, so this one can only come from the exchange made by
    // the check. It expires 3600 seconds after the clock's reading at that time.
    EXPECT_EQ(stored->accessToken->value, "job-1");
    EXPECT_EQ(stored->accessToken->expiresAt, kStart.adding(3600));
}

TEST_F(ProviderLoginTest, FailedSaveShowsTheCatalogsMessage) {
    loader->route(DeepSeekBalanceService::balanceURL(),
                  FakeUrlLoader::json(200, R"({"is_available":true,"balance_infos":[{"currency":"USD",
                      "total_balance":"5.00","granted_balance":"0.00","topped_up_balance":"5.00"}]})"));
    // The key check itself succeeds; only the write to the keyring is refused. This reaches the
    // failure that comes after a good answer from the service.
    environment.keychain().failWritesWith(KeychainStatus::interactionNotAllowed);
    Request r = request(UsageProvider::deepseek);
    r.deepSeekAPIKey = "sk-key";
    connect(r);
    settle();
    EXPECT_TRUE(connected.empty());
    EXPECT_TRUE(catalog->connections().empty());
    // Checked first because the comparison below would also hold if both messages were missing.
    ASSERT_TRUE(catalog->actionErrorMessage());
    EXPECT_EQ(login->errorMessage(), catalog->actionErrorMessage());
    EXPECT_EQ(activations, 0);
}

// While the disk refuses what the shared suite owes, a new connection could not be kept: the
// sign-in says so before it sends a typed key to its service or opens the browser, and starts
// nothing.
TEST_F(ProviderLoginTest, AnAddThatCouldNotBeKeptIsRefusedBeforeAKeyIsSentOrTheBrowserOpens) {
    // The fixture's catalog was built on the ordinary disk. Both objects have to go before the
    // failing disk is set up, in the same order as in the destructor.
    login.reset();
    catalog.reset();
    testing::FailingDisk disk;  // before the suites open again, so their files go through it
    PreferencesSuite::resetForTesting();
    catalog = makeCatalog();
    login = makeLogin();
    loader->route(DeepSeekBalanceService::balanceURL(),
                  FakeUrlLoader::json(200, R"({"is_available":true,"balance_infos":[{"currency":"USD",
                      "total_balance":"5.00","granted_balance":"0.00","topped_up_balance":"5.00"}]})"));
    // Written behind, as the app's shared suite is: a refused store is owed, not dropped.
    catalog->widgetDefaults()->writeBehind(BackgroundWriter::shared());
    // These two codes are the database's and the system's ways of saying that the disk is full,
    // and the expected message names that reason.
    disk.failWrites(SQLITE_FULL, ENOSPC);
    catalog->widgetDefaults()->setString("refusedByTheDisk", "kept for later");
    // The store is written in the background, so the refusal shows only after a while. Connecting
    // before it is known would still find nothing owed and start normally.
    ASSERT_TRUE(queue.drainUntil([&] { return catalog->widgetDefaults()->owed().has_value(); }, kHangGuardSeconds));

    Request key = request(UsageProvider::deepseek);
    key.deepSeekAPIKey = "sk-typed-key";
    // One request with a typed key and one that would open the browser, because the refusal has to
    // come before either kind of sign-in begins.
    for (const Request& r : {key, request(UsageProvider::claude)}) {
        SCOPED_TRACE(std::string(rawValue(r.provider)));
        connect(r);
        // There is no settle() here: connect() itself has to refuse, leaving the login idle and
        // the message set when it returns.
        EXPECT_FALSE(login->isConnecting());
        EXPECT_EQ(login->errorMessage(),
                  "Tallimo could not add the connection because the disk is full. Nothing was added.");
        queue.drain();
    }
    EXPECT_EQ(requestCount(), 0u);
    EXPECT_TRUE(browser.opened.empty());
    EXPECT_TRUE(connected.empty());
    EXPECT_TRUE(catalog->connections().empty());
    // The connections the failing disk opened close before it goes.
    login.reset();
    catalog.reset();
    // The disk accepts writes again before the shared writer is drained, so work still waiting
    // there can finish. The suites are then reset so that the next test opens them without this
    // disk.
    disk.heal();
    BackgroundWriter::shared().drain();
    PreferencesSuite::resetForTesting();
}

TEST_F(ProviderLoginTest, CancelDuringACheckIsSilentAndASecondAttemptOwnsTheState) {
    // The first check hangs until it is cancelled; its late ending must not touch the second.
    loader->route(DeepSeekBalanceService::balanceURL(), {.blockUntilCancelled = true}, std::nullopt, 1);
    Request r = request(UsageProvider::deepseek);
    r.deepSeekAPIKey = "sk-first";
    connect(r);
    // The first worker has to be inside its request when the cancel comes, otherwise it would have
    // no late ending to deliver.
    ASSERT_TRUE(queue.drainUntil([&] { return requestCount() == 1; }, kHangGuardSeconds));
    login->cancel();
    EXPECT_FALSE(login->isConnecting());

    loader->route(DeepSeekBalanceService::balanceURL(), {.blockUntilCancelled = true}, std::nullopt, 1);
    r.deepSeekAPIKey = "sk-second";
    connect(r);
    // The first worker's cancelled ending arrives while the second attempt runs.
    ASSERT_TRUE(queue.drainUntil([&] { return requestCount() == 2; }, kHangGuardSeconds));
    queue.drain();
    // The first attempt's ending has been delivered by now. An ending may count only for its own
    // attempt, or this one would stop or show a message that is not its own.
    EXPECT_TRUE(login->isConnecting());
    EXPECT_FALSE(login->errorMessage());

    login->cancel();
    queue.drain();
    EXPECT_FALSE(login->errorMessage());
    EXPECT_TRUE(connected.empty());
    EXPECT_TRUE(catalog->connections().empty());
}

TEST_F(ProviderLoginTest, ACancellationFromElsewhereIsReportedAsAnInterruption) {
    // Here the transport reports a cancellation although nobody called cancel(). Only the user's
    // own cancel may end silently; this one needs a message, or the attempt would vanish without a
    // reason.
    loader->route(DeepSeekBalanceService::balanceURL(), {.transportError = UrlError::Code::cancelled});
    Request r = request(UsageProvider::deepseek);
    r.deepSeekAPIKey = "sk-key";
    connect(r);
    settle();
    EXPECT_EQ(login->errorMessage(), kInterrupted);
}

TEST_F(ProviderLoginTest, ReleasingTheCoordinatorMidFlowEndsItsWorker) {
    loader->route(DeepSeekBalanceService::balanceURL(), {.blockUntilCancelled = true});
    Request r = request(UsageProvider::deepseek);
    r.deepSeekAPIKey = "sk-key";
    connect(r);
    // Waiting for the request makes sure that the release interrupts a worker that is really
    // blocked.
    ASSERT_TRUE(queue.drainUntil([&] { return requestCount() == 1; }, kHangGuardSeconds));
    login.reset();  // stops and joins the worker
    queue.drain();  // its posted ending finds no coordinator
    EXPECT_TRUE(connected.empty());
    login = makeLogin();
}

TEST_F(ProviderLoginTest, AReconnectRenewsTheConnectionInsteadOfAddingOne) {
    loader->route(DeepSeekBalanceService::balanceURL(),
                  FakeUrlLoader::json(200, R"({"is_available":true,"balance_infos":[{"currency":"USD",
                      "total_balance":"5.00","granted_balance":"0.00","topped_up_balance":"5.00"}]})"));
    Request r = request(UsageProvider::deepseek);
    r.deepSeekAPIKey = "sk-first";
    connect(r);
    settle();
    ASSERT_EQ(connected.size(), 1u);
    const Uuid id = connected[0];
    // The name is changed between the two sign-ins, so finding it again afterwards shows that the
    // record was updated and not replaced by a new one.
    catalog->renameConnection(id, "Work");

    r.deepSeekAPIKey = "sk-renewed";
    r.reconnecting = id;
    connect(r);
    settle();
    // The completion runs for a reconnect as well and is given the id that already existed.
    EXPECT_EQ(connected, (std::vector<Uuid>{id, id}));
    ASSERT_EQ(catalog->connections().size(), 1u);
    EXPECT_EQ(catalog->connections()[0].name, "Work");
    EXPECT_EQ(storedCredentials<DeepSeekCredentials>(id), DeepSeekCredentials{"sk-renewed"});
    EXPECT_EQ(activations, 2);
}

// --- Browser sign-ins ---

// One Claude sign-in all the way: the listener on a real socket, the browser's redirect as a real
// HTTP request through libcurl, the code exchanged at the scripted token endpoint, the connection
// saved with its credential in the keyring.
TEST_F(ProviderLoginTest, BrowserSignInCompletesThroughTheRealListener) {
    loader->route(claudeTokenEndpoint(), FakeUrlLoader::json(200, R"({"access_token":"claude-access",
        "refresh_token":"claude-refresh","expires_in":3600,"account":{"uuid":"acc","email_address":"a@example.com"}})"));
    connect(request(UsageProvider::claude));
    // The address is asked for once the listener is ready, so from here on a redirect can be sent.
    // Its state is needed to build one.
    ASSERT_TRUE(queue.drainUntil([&] { return !browser.opened.empty(); }, kHangGuardSeconds));
    EXPECT_EQ(login->callbackServerPort(), listenerPort);
    EXPECT_FALSE(login->authorization());
    const std::string state = queryValue(browser.opened[0], "state");
    ASSERT_FALSE(state.empty());

    // A real loader is needed here, because the scripted one would never touch the socket.
    const auto curl = makeCurlUrlLoader();
    HttpRequest redirect;
    redirect.url = "http://127.0.0.1:" + std::to_string(listenerPort) + "/callback?code=the-code&state=" + state;
    redirect.timeoutSeconds = 10;
    // This call blocks the thread that also drains the main queue. The listener therefore has to
    // receive the redirect and answer the page without any help from that queue.
    const HttpResponse page = curl->send(redirect);
    EXPECT_EQ(page.status, 200);
    settle();

    ASSERT_EQ(connected.size(), 1u) << login->errorMessage().value_or("");
    EXPECT_EQ(activations, 1);
    const auto stored = storedCredentials<ClaudeCredentials>(connected[0]);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->accessToken, "claude-access");
    const auto exchange = loader->requestsTo(claudeTokenEndpoint());
    // The code is exchanged once, although the page has been answered and the attempt goes on
    // afterwards.
    ASSERT_EQ(exchange.size(), 1u);
    EXPECT_NE(exchange[0].body.find("the-code"), std::string::npos);
    // Every ending closes the listener.
    EXPECT_FALSE(login->callbackServerPort());
    EXPECT_FALSE(isListening(listenerPort));
    // Both the token and the code from the redirect are secrets, so each is searched for in every
    // line.
    for (const auto& line : TestEnvironment::logLines()) {
        EXPECT_EQ(line.find("claude-access"), std::string::npos) << line;
        EXPECT_EQ(line.find("the-code"), std::string::npos) << line;
    }
}

TEST_F(ProviderLoginTest, BrowserSignInFailuresEachShowTheirMessageAndCloseTheListener) {
    struct Case {
        const char* name;
        std::string query;  // "{state}" stands for the attempt's state
        std::string message;
    };
    const Case cases[] = {
        {"empty code", "code=&state={state}", OAuthError::invalidCallback().message()},
        {"error without description", "error=access_denied&state={state}",
         OAuthError::authorizationFailed("access_denied").message()},
        {"token request refused", "code=c&state={state}",
         OAuthError::tokenRequestFailed(400, "invalid_grant").message()},
    };
    // Only the third case shows this answer. The first two carry no usable code and fail because
    // of the redirect itself.
    loader->route(claudeTokenEndpoint(), FakeUrlLoader::json(400, R"({"error":"invalid_grant"})"));
    const auto curl = makeCurlUrlLoader();
    for (const Case& c : cases) {
        // The opener keeps the addresses of all cases, so a new attempt is recognised by the list
        // growing, and its address is the last one.
        const std::size_t opened = browser.opened.size();
        connect(request(UsageProvider::claude));
        ASSERT_TRUE(queue.drainUntil([&] { return browser.opened.size() > opened; }, kHangGuardSeconds));
        std::string query = c.query;
        if (const auto at = query.find("{state}"); at != std::string::npos) {
            // Seven is the length of "{state}". The real value is known only now, since each
            // attempt makes its own.
            query.replace(at, 7, queryValue(browser.opened.back(), "state"));
        }
        HttpRequest redirect;
        redirect.url = "http://127.0.0.1:" + std::to_string(listenerPort) + "/callback?" + query;
        redirect.timeoutSeconds = 10;
        curl->send(redirect);
        settle();
        EXPECT_EQ(login->errorMessage(), c.message) << c.name;
        // The next case listens on the same port, so a listener left open would also break the
        // attempt that follows.
        EXPECT_FALSE(isListening(listenerPort)) << c.name;
    }
    EXPECT_TRUE(connected.empty());
    EXPECT_TRUE(catalog->connections().empty());
}

TEST_F(ProviderLoginTest, AnAntigravityRefusalEndsQuietly) {
    connect(request(UsageProvider::antigravity));
    ASSERT_TRUE(queue.drainUntil([&] { return !browser.opened.empty(); }, kHangGuardSeconds));
    HttpRequest redirect;
    redirect.url = "http://127.0.0.1:" + std::to_string(listenerPort) +
                   "/oauth-callback?error=access_denied&state=" + queryValue(browser.opened[0], "state");
    redirect.timeoutSeconds = 10;
    makeCurlUrlLoader()->send(redirect);
    settle();
    // The same refusal gives Claude a message in the test above. Here the client turns it into a
    // cancellation, and the attempt ends as if the user had cancelled.
    EXPECT_FALSE(login->errorMessage());
    EXPECT_FALSE(login->isConnecting());
    EXPECT_TRUE(connected.empty());
    EXPECT_FALSE(isListening(listenerPort));
}

TEST_F(ProviderLoginTest, BrowserSignInTimesOutAfterFiveMinutes) {
    connect(request(UsageProvider::codex));
    ASSERT_TRUE(queue.drainUntil([&] { return !browser.opened.empty(); }, kHangGuardSeconds));
    // The timeout counts from the moment the worker starts to sleep. Moving the clock earlier
    // would use up the time before the wait has begun, and the attempt would never end.
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(LoopbackOAuthCallbackServer::kCallbackTimeoutSeconds);
    settle();
    EXPECT_EQ(login->errorMessage(), OAuthError::callbackTimedOut().message());
    EXPECT_FALSE(isListening(listenerPort));
}

TEST_F(ProviderLoginTest, CancellingABrowserSignInClosesTheListenerAtOnce) {
    connect(request(UsageProvider::grok));
    ASSERT_TRUE(queue.drainUntil([&] { return !browser.opened.empty(); }, kHangGuardSeconds));
    ASSERT_TRUE(isListening(listenerPort));
    login->cancel();
    // Nothing is drained between the cancel and this check, so cancel() itself has to close the
    // listener. Leaving that to a later ending would keep the port taken for the next attempt.
    EXPECT_FALSE(isListening(listenerPort));
    EXPECT_FALSE(login->isConnecting());
    queue.drain();
    EXPECT_FALSE(login->errorMessage());
    EXPECT_TRUE(loader->requests().empty());  // no exchange
}

TEST_F(ProviderLoginTest, ASecondBrowserSignInReplacesTheFirstAndOnlyItsRedirectCounts) {
    loader->route(claudeTokenEndpoint(), FakeUrlLoader::json(200, R"({"access_token":"claude-access",
        "refresh_token":"claude-refresh","expires_in":3600,"account":{"uuid":"acc","email_address":"a@example.com"}})"));
    connect(request(UsageProvider::claude));
    ASSERT_TRUE(queue.drainUntil([&] { return browser.opened.size() == 1; }, kHangGuardSeconds));
    const std::string firstState = queryValue(browser.opened[0], "state");
    // Both attempts use the same port, so the first listener has to be closed before the second
    // can start.
    login->cancel();
    connect(request(UsageProvider::claude));
    ASSERT_TRUE(queue.drainUntil([&] { return browser.opened.size() == 2; }, kHangGuardSeconds));
    const std::string secondState = queryValue(browser.opened[1], "state");
    // The state is all that tells the two redirects apart, as they arrive at the same address.
    EXPECT_NE(firstState, secondState);

    // The first attempt's redirect (or any other page's request with another state) reaches the
    // second listener: it gets the failure page and the second sign-in goes on waiting.
    const auto curl = makeCurlUrlLoader();
    HttpRequest redirect;
    redirect.timeoutSeconds = 10;
    for (const std::string& stale :
         {"code=c&state=" + firstState, std::string("code=c&state=not-this-one"), std::string("error=access_denied")}) {
        redirect.url = "http://127.0.0.1:" + std::to_string(listenerPort) + "/callback?" + stale;
        EXPECT_EQ(curl->send(redirect).status, 400) << stale;
        // If a stale redirect had wrongly ended the attempt, its ending would be waiting in the
        // queue. Draining brings it out before the checks.
        queue.drain();
        EXPECT_TRUE(login->isConnecting()) << stale;
        EXPECT_FALSE(login->errorMessage()) << stale;
        EXPECT_TRUE(isListening(listenerPort)) << stale;
    }
    // None of the stale codes may have been exchanged, not even in an attempt that failed quietly.
    EXPECT_TRUE(loader->requests().empty());

    redirect.url = "http://127.0.0.1:" + std::to_string(listenerPort) + "/callback?code=c&state=" + secondState;
    curl->send(redirect);
    settle();
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(catalog->connections().size(), 1u);
}

TEST_F(ProviderLoginTest, ABrowserThatWillNotOpenFailsTheAttempt) {
    browser.succeeds = false;
    connect(request(UsageProvider::claude));
    settle();
    EXPECT_EQ(login->errorMessage(), "The secure connection window could not be opened.");
    ASSERT_EQ(browser.opened.size(), 1u);
    // The listener is started before the browser is asked, so it is already open when the opening
    // fails and has to be closed on this path too.
    EXPECT_FALSE(isListening(listenerPort));
}

TEST_F(ProviderLoginTest, ATakenPortShowsTheListenersReason) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listenerPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The test takes the port itself, with the login not yet started, so the listener is bound to
    // fail.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    // Grok's redirect names 127.0.0.1 alone; a "localhost" one would still be served on [::1].
    connect(request(UsageProvider::grok));
    // The attempt has to end before the socket is closed, because closing it would free the port.
    settle();
    ::close(fd);
    ASSERT_TRUE(login->errorMessage());
    // Only the beginning is compared; what follows is the system's own reason, and its wording can
    // differ.
    EXPECT_TRUE(login->errorMessage()->starts_with("The local connection service could not start: "));
    // The listener comes first, so without it the user is not sent to a page whose redirect nobody
    // could receive.
    EXPECT_TRUE(browser.opened.empty());
}

// --- Cursor's polled login ---

class CursorLoginTest : public ProviderLoginTest {
protected:
    // The requests add a query with the attempt's uuid, and the routes and requestsTo() still find
    // them by this address.
    const std::string poll = CursorEndpoints::standard().loginPoll;
};

TEST_F(CursorLoginTest, ApprovalIsPolledForAndSaved) {
    const std::string access = jwt(R"({"exp":1900000000,"sub":"auth0|user_42"})");
    // A 404 means that the login has not been approved yet, so the worker waits and asks again.
    loader->route(poll, FakeUrlLoader::json(404, ""), std::nullopt, 1);
    connect(request(UsageProvider::cursor));
    ASSERT_TRUE(queue.drainUntil([&] { return !browser.opened.empty(); }, kHangGuardSeconds));
    const std::string uuid = queryValue(browser.opened[0], "uuid");
    // The worker sleeps between two polls here. The answer is changed during that pause, so the
    // first poll sees the 404 and the second the tokens.
    ASSERT_TRUE(clock.waitForSleepers(1));
    loader->route(poll, FakeUrlLoader::json(200, R"({"accessToken":")" + access + R"(","refreshToken":"r"})"));
    clock.advance(1.2);
    settle();
    ASSERT_EQ(connected.size(), 1u) << login->errorMessage().value_or("");
    // Expiry and user come out of the token's payload: exp becomes the date, and of
    // "auth0|user_42" only the part after the bar is kept.
    EXPECT_EQ(storedCredentials<CursorCredentials>(connected[0]),
              (CursorCredentials{access, "r", Date::fromUnix(1900000000), "user_42"}));
    const auto polls = loader->requestsTo(poll);
    ASSERT_EQ(polls.size(), 2u);
    // The browser and the poll have to name the same uuid, since that is what connects the
    // approval to this attempt.
    EXPECT_NE(polls[0].url.find("uuid=" + uuid), std::string::npos);
    EXPECT_EQ(polls[0].timeoutSeconds, ProviderLogin::kCursorTimeoutSeconds);
}

TEST_F(CursorLoginTest, ATokenWithoutClaimsExpiresInAnHourAndHasNoUser) {
    // The payload has neither exp nor sub. The first poll already succeeds and the clock never
    // moves, so the assumed hour ends exactly at kStart plus 3600.
    const std::string access = jwt(R"({"name":"x"})");
    loader->route(poll, FakeUrlLoader::json(200, R"({"accessToken":")" + access + R"(","refreshToken":"r"})"));
    connect(request(UsageProvider::cursor));
    settle();
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(storedCredentials<CursorCredentials>(connected[0]),
              (CursorCredentials{access, "r", kStart.adding(3600), ""}));
}

TEST_F(CursorLoginTest, ARefusedOrExpiredLoginShowsCursorsMessage) {
    loader->route(poll, FakeUrlLoader::json(401, ""), std::nullopt, 1);
    connect(request(UsageProvider::cursor));
    settle();
    // A 401 ends the login at the first poll, whereas a 404 keeps it asking.
    EXPECT_EQ(login->errorMessage(), CursorUsageError::loginRejected(401).message());

    loader->route(poll, FakeUrlLoader::json(404, ""));
    connect(request(UsageProvider::cursor));
    // Keep answering "not yet" until the poll's five minutes are over.
    while (login->isConnecting()) {
        // The clock moves only while the worker sleeps, so each ten seconds are really used up by
        // a wait. The short limit lets the loop go on to drain when no one sleeps, which is how
        // the final ending gets through and stops it.
        if (clock.waitForSleepers(1, 0.05)) clock.advance(10);
        queue.drain();
    }
    EXPECT_EQ(login->errorMessage(), CursorUsageError::pollTimedOut().message());
    EXPECT_TRUE(connected.empty());
}

TEST_F(CursorLoginTest, ASecondLoginReplacesTheFirstOne) {
    loader->route(poll, FakeUrlLoader::json(404, ""));
    connect(request(UsageProvider::cursor));
    ASSERT_TRUE(queue.drainUntil([&] { return browser.opened.size() == 1; }, kHangGuardSeconds));
    ASSERT_TRUE(clock.waitForSleepers(1));
    login->cancel();
    // The first worker must have left its sleep. If it were still counted, the wait for a sleeper
    // below could be satisfied by the old attempt and the clock would move too early.
    ASSERT_TRUE(queue.drainUntil([&] { return clock.sleeperCount() == 0; }, kHangGuardSeconds));
    connect(request(UsageProvider::cursor));
    ASSERT_TRUE(queue.drainUntil([&] { return browser.opened.size() == 2; }, kHangGuardSeconds));
    const std::string secondID = queryValue(browser.opened[1], "uuid");
    EXPECT_NE(queryValue(browser.opened[0], "uuid"), secondID);
    ASSERT_TRUE(clock.waitForSleepers(1));
    const std::string access = jwt(R"({"exp":1900000000,"sub":"user_2"})");
    loader->route(poll, FakeUrlLoader::json(200, R"({"accessToken":")" + access + R"(","refreshToken":"r"})"));
    clock.advance(1.2);
    settle();
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(catalog->connections().size(), 1u);
    // The last poll, the one that was approved, belongs to the second attempt.
    EXPECT_NE(loader->requestsTo(poll).back().url.find("uuid=" + secondID), std::string::npos);
}

TEST_F(CursorLoginTest, CancelStopsThePollingAtOnce) {
    loader->route(poll, FakeUrlLoader::json(404, ""));
    connect(request(UsageProvider::cursor));
    ASSERT_TRUE(clock.waitForSleepers(1));
    login->cancel();
    // The worker leaves its wait without the clock moving and hands back a silent ending.
    EXPECT_TRUE(queue.drainUntil([&] { return clock.sleeperCount() == 0; }, kHangGuardSeconds));
    queue.drain();
    EXPECT_FALSE(login->errorMessage());
    // Only the poll sent before the wait is counted. A cancel that merely cut the wait short and
    // polled again would make it two.
    EXPECT_EQ(loader->requestsTo(poll).size(), 1u);
}

// --- Device codes ---

class DeviceSignInTest : public ProviderLoginTest {
protected:
    const std::string kimiPage = "https://www.kimi.com/code/authorize_device";
    const std::string musePage = "https://" + std::string(endpoints::kMuseCodeSignInHost) + "/device";
    const std::string museToken = std::string(endpoints::kMuseCodeTokenPrefix) + "new-token";

    // Only the complete address varies; the plain one stays on the service's own page. The
    // interval of 5 matches the default of passInterval(), and expiresIn limits how many intervals
    // a code lives.
    void answerKimiAuthorization(const std::string& complete, double expiresIn = 600) {
        loader->route(
            kimiDeviceAuthorizationEndpoint(),
            FakeUrlLoader::json(200, R"({"device_code":"dc","user_code":"ABCD-EFGH","verification_uri":")" + kimiPage +
                                         R"(","verification_uri_complete":")" + complete + R"(","expires_in":)" +
                                         std::to_string(expiresIn) + R"(,"interval":5})"));
    }
    // A later call has to win over an earlier one: tests first answer that the approval is pending
    // and then switch to a token.
    void answerKimiToken(int status, const std::string& body) {
        loader->route(kimiTokenEndpoint(), FakeUrlLoader::json(status, body), "POST");
    }
    // This answer names neither an interval nor a complete address. The flow has to poll at its
    // own pace, which the 5 seconds of passInterval() cover, and show the plain page.
    void answerMuseAuthorization() {
        loader->route(MuseCodeOAuthClient::deviceEndpoint("authorization"),
                      FakeUrlLoader::json(200, R"({"device_code":"dc","user_code":"MUSE-CODE","verification_uri":")" +
                                                   musePage + R"(","expires_in":600})"),
                      "POST");
    }
    void answerMuseToken(int status, const std::string& body) {
        loader->route(MuseCodeOAuthClient::deviceEndpoint("token"), FakeUrlLoader::json(status, body), "POST");
    }
    // Lets one poll interval pass for the waiting flow.
    void passInterval(double seconds = 5) {
        // Advancing before the worker sleeps would be lost on it: it would begin its full wait
        // afterwards, with nothing left to wake it.
        ASSERT_TRUE(clock.waitForSleepers(1));
        clock.advance(seconds);
    }
};

TEST_F(DeviceSignInTest, KimiShowsTheCodeThenSavesTheApprovedCredentials) {
    answerKimiAuthorization(kimiPage + "?user_code=ABCD-EFGH");
    answerKimiToken(400, R"({"error":"authorization_pending"})");
    refreshes.hold();  // still loading when looked at below
    connect(request(UsageProvider::kimi));
    waitForCode();
    // Of the two addresses the complete one is shown, as it already contains the code and spares
    // the user typing it.
    EXPECT_EQ(login->authorization(),
              (ProviderLogin::VerificationCode{"ABCD-EFGH", kimiPage + "?user_code=ABCD-EFGH"}));
    EXPECT_TRUE(browser.opened.empty());  // the sheet opens the page on request
    login->openVerificationLink();
    EXPECT_EQ(browser.opened, std::vector<std::string>{kimiPage + "?user_code=ABCD-EFGH"});

    passInterval();
    // The pending poll has to be on record before the answer changes, so that the approval falls
    // to a later one. The first poll itself came only after a full interval.
    ASSERT_TRUE(
        queue.drainUntil([&] { return loader->requestsTo(kimiTokenEndpoint()).size() == 1; }, kHangGuardSeconds));
    answerKimiToken(200, R"({"access_token":"kimi-access","refresh_token":"kimi-refresh","expires_in":3600})");
    passInterval();
    settle();

    ASSERT_EQ(connected.size(), 1u) << login->errorMessage().value_or("");
    EXPECT_EQ(connectingAtCompletion, std::vector<bool>{false});  // the code is gone by then
    const auto stored = storedCredentials<KimiCredentials>(connected[0]);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->accessToken, "kimi-access");
    // The device identifier of this attempt: the one every request named.
    const auto requests = loader->requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& sent : requests) EXPECT_EQ(sent.header("X-Msh-Device-Id"), stored->deviceID) << sent.url;
    EXPECT_EQ(stored->deviceID.size(), 36u);
    EXPECT_TRUE(catalog->snapshots().at(connected[0]).isLoading);
}

TEST_F(DeviceSignInTest, KimiVerificationPagesOffItsOwnHttpsSiteFailTheAttempt) {
    // Each page breaks one rule: another host, no encryption, a host that merely begins with the
    // right name, and a user part in front of the right host.
    const std::string pages[] = {
        "https://kimi.example/device",
        "http://www.kimi.com/code/authorize_device",
        "https://www.kimi.com.evil.example/device",
        "https://user@www.kimi.com/device",
    };
    for (const auto& page : pages) {
        loader->clearRequests();
        answerKimiAuthorization(page);
        connect(request(UsageProvider::kimi));
        settle();
        EXPECT_EQ(login->errorMessage(), KimiOAuthError::untrustedVerificationPage().message()) << page;
        // The attempt fails before the first poll, so a code whose page was refused is never asked
        // about again.
        EXPECT_TRUE(loader->requestsTo(kimiTokenEndpoint()).empty()) << page;
    }
    EXPECT_TRUE(browser.opened.empty());
    EXPECT_TRUE(connected.empty());
}

TEST_F(DeviceSignInTest, KimiCodeWithoutAPageCannotBeOpened) {
    // The answer has no address at all. The code is still worth showing, so the attempt goes on
    // without a link.
    loader->route(kimiDeviceAuthorizationEndpoint(),
                  FakeUrlLoader::json(200, R"({"device_code":"dc","user_code":"ABCD","expires_in":600,"interval":5})"));
    answerKimiToken(400, R"({"error":"authorization_pending"})");
    // No attempt has been started yet, so there is no link either, and the same message is given.
    login->openVerificationLink();
    EXPECT_EQ(login->errorMessage(), "The provider did not return a verification link. Cancel and try again.");
    connect(request(UsageProvider::kimi));
    waitForCode();
    EXPECT_EQ(login->authorization(), (ProviderLogin::VerificationCode{"ABCD", std::nullopt}));
    // This sets a message while the attempt keeps running, so a message alone does not mean that
    // the sign-in has ended.
    login->openVerificationLink();
    EXPECT_EQ(login->errorMessage(), "The provider did not return a verification link. Cancel and try again.");
    EXPECT_TRUE(login->isConnecting());  // the attempt keeps running
    login->cancel();
    queue.drain();
}

TEST_F(DeviceSignInTest, KimiCodeExpiresAndDenialsShowTheirMessages) {
    // The code lives 10 seconds, which two intervals of 5 use up. Until then the service keeps
    // answering that the approval is pending, so only the expiry can end the attempt.
    answerKimiAuthorization(kimiPage, 10);
    answerKimiToken(400, R"({"error":"authorization_pending"})");
    connect(request(UsageProvider::kimi));
    waitForCode();
    passInterval();
    passInterval();
    settle();
    EXPECT_EQ(login->errorMessage(), KimiOAuthError::deviceCodeExpired().message());
    // An expired code must not stay on screen, as the user could still type it in.
    EXPECT_FALSE(login->authorization());

    answerKimiAuthorization(kimiPage);
    // The same login starts again after the failure, and this time the first poll is denied.
    answerKimiToken(400, R"({"error":"access_denied"})");
    connect(request(UsageProvider::kimi));
    waitForCode();
    passInterval();
    settle();
    EXPECT_EQ(login->errorMessage(), KimiOAuthError::accessDenied().message());
    EXPECT_TRUE(connected.empty());
}

TEST_F(DeviceSignInTest, CancellingWhileTheCodeIsShownMakesTheLaterApprovalInvisible) {
    answerKimiAuthorization(kimiPage);
    // The service would approve at the very first poll, so the cancel alone is what keeps a
    // connection from being made.
    answerKimiToken(200, R"({"access_token":"kimi-access","refresh_token":"kimi-refresh","expires_in":3600})");
    connect(request(UsageProvider::kimi));
    waitForCode();
    ASSERT_TRUE(clock.waitForSleepers(1));
    login->cancel();
    EXPECT_FALSE(login->authorization());
    EXPECT_FALSE(login->isConnecting());
    // The interval passes after the cancel. A worker that was still waiting would poll now and
    // show up in the request count below.
    clock.advance(5);
    queue.drain();
    EXPECT_TRUE(loader->requestsTo(kimiTokenEndpoint()).empty());
    EXPECT_TRUE(connected.empty());
    EXPECT_FALSE(login->errorMessage());
}

TEST_F(DeviceSignInTest, ASecondAttemptReplacesAWaitingFirstOneAndUsesANewDeviceIdentifier) {
    answerKimiAuthorization(kimiPage);
    answerKimiToken(400, R"({"error":"authorization_pending"})");
    connect(request(UsageProvider::kimi));
    waitForCode();
    // The first worker waits for its next poll when it is cancelled, and leaves that wait at once.
    ASSERT_TRUE(clock.waitForSleepers(1));
    login->cancel();
    // As with Cursor, the old sleeper has to be gone before passInterval() waits for the new one.
    ASSERT_TRUE(queue.drainUntil([&] { return clock.sleeperCount() == 0; }, kHangGuardSeconds));
    connect(request(UsageProvider::kimi));
    waitForCode();
    ASSERT_TRUE(queue.drainUntil([&] { return loader->requestsTo(kimiDeviceAuthorizationEndpoint()).size() == 2; },
                                 kHangGuardSeconds));
    // Only the second attempt's worker is still waiting; its approval is the one saved.
    answerKimiToken(200, R"({"access_token":"second","refresh_token":"r","expires_in":3600})");
    passInterval();
    settle();
    ASSERT_EQ(connected.size(), 1u);
    const auto authorizations = loader->requestsTo(kimiDeviceAuthorizationEndpoint());
    const auto firstDevice = authorizations[0].header("X-Msh-Device-Id");
    const auto secondDevice = authorizations[1].header("X-Msh-Device-Id");
    EXPECT_NE(firstDevice, secondDevice);
    // The credentials must carry the identifier under which they were approved, which is the
    // second attempt's and not the first's.
    EXPECT_EQ(storedCredentials<KimiCredentials>(connected[0])->deviceID, secondDevice);
    EXPECT_EQ(catalog->connections().size(), 1u);
}

TEST_F(DeviceSignInTest, MuseCodeSavesWithTheUsageOfItsSignInAsTheFirstSnapshot) {
    answerMuseAuthorization();
    // The approval is ready from the start, so one interval is enough to reach the token and the
    // usage request after it.
    answerMuseToken(200, R"({"access_token":")" + museToken + R"("})");
    loader->route(
        MuseCodeUsageService::keyEndpoint(),
        FakeUrlLoader::json(200, R"({"is_subs_active":true,"user_email":"me@example.com","user_id":"user-7"})"),
        "POST");
    connect(request(UsageProvider::musecode));
    waitForCode();
    EXPECT_EQ(login->authorization(), (ProviderLogin::VerificationCode{"MUSE-CODE", musePage}));
    passInterval();
    settle();
    ASSERT_EQ(connected.size(), 1u) << login->errorMessage().value_or("");
    const auto stored = storedCredentials<MuseCodeCredentials>(connected[0]);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->accessToken, museToken);
    // The token answer holds nothing but the token, so the address must have been taken from the
    // usage answer.
    EXPECT_EQ(stored->email, "me@example.com");
    ASSERT_TRUE(catalog->snapshots().contains(connected[0]));
    EXPECT_FALSE(catalog->snapshots().at(connected[0]).isLoading);
    // One request serves both the check of the new token and the usage that is shown first.
    ASSERT_EQ(loader->requestsTo(MuseCodeUsageService::keyEndpoint()).size(), 1u);
    EXPECT_EQ(loader->requestsTo(MuseCodeUsageService::keyEndpoint())[0].timeoutSeconds,
              ProviderLogin::kMuseCodeUsageTimeoutSeconds);
}

TEST_F(DeviceSignInTest, MuseCodeCodeExpires) {
    // The code lives 8 seconds. After the first interval 3 are left, and the second, ending at 10,
    // passes the limit.
    loader->route(MuseCodeOAuthClient::deviceEndpoint("authorization"),
                  FakeUrlLoader::json(200, R"({"device_code":"dc","user_code":"MUSE-CODE","verification_uri":")" +
                                               musePage + R"(","expires_in":8})"),
                  "POST");
    answerMuseToken(400, R"({"error":"authorization_pending"})");
    connect(request(UsageProvider::musecode));
    waitForCode();
    passInterval();
    passInterval();
    settle();
    EXPECT_EQ(login->errorMessage(), MuseCodeError(MuseCodeError::Case::expired).message());
    EXPECT_FALSE(login->authorization());
    EXPECT_TRUE(connected.empty());
}

TEST_F(DeviceSignInTest, MuseCodeRefusalsAndRefusedTokensSaveNothing) {
    answerMuseAuthorization();
    answerMuseToken(400, R"({"error":"access_denied"})");
    connect(request(UsageProvider::musecode));
    waitForCode();
    passInterval();
    settle();
    EXPECT_EQ(login->errorMessage(), MuseCodeError(MuseCodeError::Case::denied).message());

    // Now the approval succeeds and a token is issued, but the usage answer reports no active
    // subscription. The token must then be dropped and not saved, so this failure comes one step
    // later than the refusal above.
    answerMuseToken(200, R"({"access_token":")" + museToken + R"("})");
    loader->route(MuseCodeUsageService::keyEndpoint(), FakeUrlLoader::json(200, R"({"is_subs_active":false})"), "POST");
    connect(request(UsageProvider::musecode));
    waitForCode();
    passInterval();
    settle();
    EXPECT_EQ(login->errorMessage(), MuseCodeError(MuseCodeError::Case::subscriptionRequired).message());
    EXPECT_TRUE(connected.empty());
    EXPECT_TRUE(catalog->connections().empty());
}

}  // namespace
}  // namespace tallimo
