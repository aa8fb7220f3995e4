/*
 * Tests the DeepSeek balance fetch from the key check through the HTTP request to the choice of
 * one entry from the answer. Most fixture tests set a reply with answer(), run fetch() against the
 * fake loader, and then check the balance, the thrown error or the recorded requests. The service
 * reads time from the fixture's fake clock, so cooldown ends can be compared exactly and reached
 * by advancing it. The tests for entry choice and amount syntax pass a body straight to
 * decodeBalance() and send nothing.
 */
#include "core/services/providers/deepseek/DeepSeekBalanceService.h"

#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "core/services/providers/RequestCooldownStore.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "core/services/providers/deepseek/DeepSeekBalanceError.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestPrinting.h"

namespace tallimo {

namespace {

using testing::FakeUrlLoader;
using Case = DeepSeekBalanceError::Case;

// One element of balance_infos. Amounts are text because the service expects JSON strings there,
// and the defaults let a case give just a currency and a total.
struct Entry {
    std::string currency;
    std::string total;
    std::string granted = "0.00";
    std::string toppedUp = "0.00";
};

// Joins the pieces without escaping, so values land in the JSON exactly as given. The amount test
// relies on this to write JSON escapes such as \n into a string; a bare quote in a value would
// break the body. An empty list yields a well-formed answer with an empty balance_infos.
std::string answerBody(const std::vector<Entry>& entries, bool isAvailable = true) {
    std::string body = std::string(R"({"is_available":)") + (isAvailable ? "true" : "false") + R"(,"balance_infos":[)";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (i > 0) body += ",";
        body += R"({"currency":")" + e.currency + R"(","total_balance":")" + e.total + R"(","granted_balance":")" +
                e.granted + R"(","topped_up_balance":")" + e.toppedUp + R"("})";
    }
    return body + "]}";
}

// Dereferences the parse result unchecked, so the text must be one that fromPlainText accepts.
Decimal decimal(const char* text) { return *Decimal::fromPlainText(text); }

class DeepSeekBalanceServiceTest : public ::testing::Test {
protected:
    testing::TestEnvironment environment;
    // Must stay above service, which takes the clock in its constructor; members are built in the
    // order they are declared.
    testing::FakeClock clock{Date{700000000}};
    FakeUrlLoader loader;
    DeepSeekBalanceService service{20, clock};
    DeepSeekCredentials credentials{"sk-live-1"};

    // Sets the reply for the balance address. Loops call it again for each case and count on the
    // newest reply being the one served.
    void answer(int status, std::string body, HttpHeaders headers = {}) {
        loader.route(DeepSeekBalanceService::balanceURL(),
                     FakeUrlLoader::json(status, std::move(body), std::move(headers)));
    }
    DeepSeekBalance fetch() { return service.fetchBalance(credentials, loader); }

    // Runs one fetch and returns the E it throws. An exception of another type is not caught here
    // and fails the test, and a fetch that succeeds ends in logic_error. Every call is a new
    // fetch, which matters where requests are counted.
    template <class E>
    E failure() {
        try {
            fetch();
        } catch (const E& error) {
            return error;
        }
        throw std::logic_error("the fetch did not fail");
    }
    DeepSeekBalanceError balanceError() { return failure<DeepSeekBalanceError>(); }
    Date now() const { return clock.now(); }
};

TEST_F(DeepSeekBalanceServiceTest, SendsOneAuthorisedGetAndReturnsTheBalance) {
    answer(200, answerBody({{"USD", "110.00", "10.00", "100.00"}}, true));
    // Amounts compare by value, not by their written form: "110.00" in the body equals
    // decimal("110").
    EXPECT_EQ(fetch(), (DeepSeekBalance{"USD", decimal("110"), decimal("10"), decimal("100"), true}));

    ASSERT_EQ(loader.requests().size(), 1u);
    const HttpRequest request = loader.requests().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, std::string(endpoints::kDeepSeekApiBaseURL) + "/user/balance");
    EXPECT_EQ(request.headers, (HttpHeaders{{"Authorization", "Bearer sk-live-1"}, {"Accept", "application/json"}}));
    EXPECT_EQ(request.timeoutSeconds, 20);
    EXPECT_TRUE(request.body.empty());
    EXPECT_TRUE(request.followRedirects);
}

TEST_F(DeepSeekBalanceServiceTest, KeysThatFailTheSyntaxCheckSendNothing) {
    // Blanks are not trimmed off a key. One trailing newline is enough to refuse it, and the check
    // runs before anything reaches the loader.
    for (const char* key : {"", "sk-live-1\n", " sk-live-1", "sk live"}) {
        credentials.apiKey = key;
        EXPECT_EQ(balanceError(), DeepSeekBalanceError(Case::invalidKey)) << key;
    }
    EXPECT_TRUE(loader.requests().empty());
}

TEST_F(DeepSeekBalanceServiceTest, StatusesOtherThan200AreRefused) {
    struct StatusCase {
        int status;
        DeepSeekBalanceError expected;
    };
    // The body is valid in every case, so the status alone causes the refusal. Even 201 and 204
    // count as server errors, while 401 and 403 both become unauthorized without a status.
    const StatusCase cases[] = {
        {201, DeepSeekBalanceError::server(201)},        {204, DeepSeekBalanceError::server(204)},
        {302, DeepSeekBalanceError::server(302)},        {401, DeepSeekBalanceError(Case::unauthorized)},
        {403, DeepSeekBalanceError(Case::unauthorized)}, {500, DeepSeekBalanceError::server(500)},
        {503, DeepSeekBalanceError::server(503)},  // without Retry-After: no cooldown
    };
    for (const StatusCase& c : cases) {
        answer(c.status, answerBody({{"USD", "1.00"}}));
        EXPECT_EQ(balanceError(), c.expected) << c.status;
    }
    // A cooldown started by one case would hold back the request of the next, and the count would
    // fall below the number of cases.
    EXPECT_EQ(loader.requests().size(), std::size(cases)) << "none of these starts a cooldown";
}

TEST_F(DeepSeekBalanceServiceTest, RateLimitAnswersStartACooldownThatStopsTheNextFetch) {
    struct LimitCase {
        int status;
        HttpHeaders headers;
        double seconds;
    };
    // A 429 starts a cooldown even without Retry-After and then lasts 300 seconds; with the
    // header, its value is used instead. A 503 is in this table because it has the header; without
    // one it is a plain server error, as the test above shows.
    const LimitCase cases[] = {
        {429, {}, 300},
        {429, {{"Retry-After", "120"}}, 120},
        {503, {{"Retry-After", "60"}}, 60},
    };
    for (const LimitCase& c : cases) {
        answer(c.status, "{}", c.headers);
        // Clearing here makes the count below cover just this case's two fetches.
        loader.clearRequests();
        EXPECT_EQ(failure<UsageRequestCooldownError>().retryAt(), now().adding(c.seconds)) << c.status;
        // The second fetch meets the cooldown left by the first and reports the same end time.
        EXPECT_EQ(failure<UsageRequestCooldownError>().retryAt(), now().adding(c.seconds)) << c.status;
        EXPECT_EQ(loader.requests().size(), 1u) << "the second fetch is not sent";
        // Advancing to the exact retry time is enough: the next case's request goes out at that
        // moment, so a cooldown no longer holds once retryAt is reached.
        clock.advance(c.seconds);
    }
    answer(200, answerBody({{"USD", "1.00"}}));
    EXPECT_EQ(fetch().total, decimal("1")) << "sent again once the cooldown is over";
}

TEST_F(DeepSeekBalanceServiceTest, ACooldownOfAnotherKeyDoesNotStopThisOne) {
    const Date retryAt = now().adding(50);
    // Cooldowns live outside the service object: one set through this free function affects its
    // fetches. The key is derived from the request, so requests made with different API keys get
    // different cooldown keys.
    applyRequestCooldown(requestCooldownKey(service.makeRequest("sk-other")), retryAt);
    answer(200, answerBody({{"USD", "1.00"}}));
    EXPECT_NO_THROW(fetch());

    applyRequestCooldown(requestCooldownKey(service.makeRequest(credentials.apiKey)), retryAt);
    EXPECT_EQ(failure<UsageRequestCooldownError>().retryAt(), retryAt);
    // The single request is the one from the first fetch; the fetch under this key's own cooldown
    // added none.
    EXPECT_EQ(loader.requests().size(), 1u);
}

TEST_F(DeepSeekBalanceServiceTest, TransportErrorsPassThroughUnchanged) {
    FakeUrlLoader::Reply reply;
    reply.transportError = UrlError::Code::timedOut;
    loader.route(DeepSeekBalanceService::balanceURL(), reply);
    // A network failure arrives as UrlError and is not turned into a DeepSeekBalanceError, so
    // callers have to handle both types.
    EXPECT_EQ(failure<UrlError>().code(), UrlError::Code::timedOut);
}

TEST_F(DeepSeekBalanceServiceTest, ChoosesAFundedDollarBalanceFirstThenAnyFundedOneThenDollars) {
    struct ChoiceCase {
        const char* name;
        std::vector<Entry> entries;
        const char* currency;
        const char* total;
    };
    // The order of choice is the first USD entry with a total above zero, then the first entry of
    // any currency above zero, then a USD entry, then the first entry. For usd 5.00, USD 0.00, EUR
    // 3 there is no funded "USD", since case matters, so the second rule picks "usd" with 5 before
    // it gets to EUR.
    const ChoiceCase cases[] = {
        {"funded yuan over empty dollars", {{"CNY", "10.00"}, {"USD", "0.00"}}, "CNY", "10"},
        {"funded dollars over funded yuan", {{"CNY", "10.00"}, {"USD", "0.01"}}, "USD", "0.01"},
        {"both empty: dollars", {{"CNY", "0.00"}, {"USD", "0.00"}}, "USD", "0"},
        {"no dollars, all empty: the first", {{"CNY", "0"}, {"EUR", "0"}}, "CNY", "0"},
        {"negative dollars are not funded", {{"USD", "-1.00"}, {"CNY", "2.00"}}, "CNY", "2"},
        {"currency compared exactly", {{"usd", "5.00"}, {"USD", "0.00"}, {"EUR", "3"}}, "usd", "5"},
        {"first funded dollars of several", {{"USD", "0"}, {"USD", "4"}, {"USD", "9"}}, "USD", "4"},
    };
    for (const ChoiceCase& c : cases) {
        const DeepSeekBalance balance = DeepSeekBalanceService::decodeBalance(answerBody(c.entries));
        EXPECT_EQ(balance.currency, c.currency) << c.name;
        EXPECT_EQ(balance.total, decimal(c.total)) << c.name;
    }
}

TEST_F(DeepSeekBalanceServiceTest, AmountsMustBePlainDecimalText) {
    struct AmountCase {
        const char* text;  // as written inside the JSON string
        std::optional<const char*> value;
    };
    // Blanks around the number are dropped and a minus sign is allowed, but a plus sign, an
    // exponent, grouping, or a point without digits on both sides is refused. The doubled
    // backslash in "\\n-0.50\\t" writes a JSON escape; the decoder sees a real newline and tab,
    // drops them and reads -0.5.
    const AmountCase cases[] = {
        {" 12.30 ", "12.3"},   {"\\n-0.50\\t", "-0.5"},    {"7", "7"},
        {"+1", std::nullopt},  {"1.", std::nullopt},       {".5", std::nullopt},
        {"1e3", std::nullopt}, {"1,000.00", std::nullopt}, {"", std::nullopt},
        {"NaN", std::nullopt}, {"1 000", std::nullopt},
    };
    for (const AmountCase& c : cases) {
        // The text goes into the granted amount while the other amounts stay valid, so a failure
        // can only come from the text under test. It also shows that amounts other than the total
        // are checked.
        const std::string body = answerBody({{"USD", "1.00", c.text, "0"}});
        if (c.value) {
            EXPECT_EQ(DeepSeekBalanceService::decodeBalance(body).granted, decimal(*c.value)) << c.text;
        } else {
            EXPECT_THROW(DeepSeekBalanceService::decodeBalance(body), DeepSeekBalanceError) << c.text;
        }
    }
}

TEST_F(DeepSeekBalanceServiceTest, BodyFailures) {
    struct BodyCase {
        const char* name;
        std::string body;
        Case expected;
    };
    // One bad entry fails the whole answer even if another could have been used: USD 2.00 followed
    // by CNY "x" is an invalid response. A well-formed but empty list is a different outcome,
    // unavailable.
    const BodyCase cases[] = {
        {"no entries", answerBody({}), Case::unavailable},
        {"empty currency before a valid entry", answerBody({{"", "1.00"}, {"USD", "2.00"}}), Case::invalidResponse},
        {"bad amount in a later entry", answerBody({{"USD", "2.00"}, {"CNY", "x"}}), Case::invalidResponse},
        {"amount as a JSON number",
         R"({"is_available":true,"balance_infos":[{"currency":"USD","total_balance":1.5,)"
         R"("granted_balance":"0","topped_up_balance":"1.5"}]})",
         Case::invalidResponse},
        {"missing amount", R"({"is_available":true,"balance_infos":[{"currency":"USD","total_balance":"1"}]})",
         Case::invalidResponse},
        {"missing is_available", R"({"balance_infos":[]})", Case::invalidResponse},
        {"null balance_infos", R"({"is_available":true,"balance_infos":null})", Case::invalidResponse},
        {"not JSON", "<html>", Case::invalidResponse},
        {"top-level array", "[]", Case::invalidResponse},
    };
    for (const BodyCase& c : cases) {
        answer(200, c.body);
        EXPECT_EQ(balanceError(), DeepSeekBalanceError(c.expected)) << c.name;
    }
}

// is_available is passed on as data and is not treated as an error, so a caller who cares has to
// look at isAvailable.
TEST_F(DeepSeekBalanceServiceTest, AnUnavailableAccountStillReturnsItsBalance) {
    answer(200, answerBody({{"USD", "5.00"}}, false));
    const DeepSeekBalance balance = fetch();
    EXPECT_FALSE(balance.isAvailable);
    EXPECT_EQ(balance.total, decimal("5"));
}

TEST(DeepSeekBalanceErrorTest, MessagesNameTheProblem) {
    // The status given to server() appears in the text; the kinds built from a Case have fixed
    // sentences.
    EXPECT_EQ(DeepSeekBalanceError::server(503).message(),
              "DeepSeek balance request failed (HTTP 503). Try again later.");
    EXPECT_EQ(DeepSeekBalanceError(Case::invalidKey).message(), "Enter a valid DeepSeek API key.");
    EXPECT_EQ(DeepSeekBalanceError(Case::unauthorized).message(),
              "DeepSeek could not verify this API key. Check the key and try again.");
    EXPECT_EQ(DeepSeekBalanceError(Case::invalidResponse).message(),
              "DeepSeek returned an unreadable balance response. Try again later.");
    EXPECT_EQ(DeepSeekBalanceError(Case::unavailable).message(), "No DeepSeek balance is available for this key.");
}

TEST(DeepSeekBalanceServiceAddressTest, KeyPageIsOnThePlatformHost) {
    // The page for managing keys uses a different base address from the one the balance request is
    // sent to.
    EXPECT_EQ(DeepSeekBalanceService::apiKeysPageURL(), std::string(endpoints::kDeepSeekPlatformBaseURL) + "/api_keys");
}

}  // namespace
}  // namespace tallimo
