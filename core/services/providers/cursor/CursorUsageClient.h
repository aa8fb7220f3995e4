#pragma once
// The one client through which the system talks to Cursor: the browser login's poll, the token
// renewal and the usage fetch, with what they share (the endpoint table, the guarded sender, the
// status judgement, the tolerant JSON readers) and the builders that turn the replies into a
// CursorUsageResponse. A value holding its loader, time-out, clock and endpoints, and nothing
// between calls. Every network operation is a blocking call for a worker thread; the stop token
// cancels it.
//
// No cookie jar is involved anywhere: the dashboard pages get only the explicit "Cookie" header
// built here, so two Cursor accounts can never mix their sessions.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/platform/Clock.h"
#include "core/platform/Json.h"
#include "core/platform/UrlLoader.h"
#include "core/services/providers/UsageRequestCooldownError.h"
#include "core/services/providers/cursor/CursorBotQuota.h"
#include "core/services/providers/cursor/CursorEndpoints.h"
#include "core/services/providers/cursor/CursorPlanUsageFacts.h"
#include "core/services/providers/cursor/CursorTokenPair.h"
#include "core/services/providers/cursor/CursorUsageError.h"
#include "core/services/providers/cursor/CursorUsageResponse.h"

namespace tallimo {

/// Used and limit of a usage bucket, in cents.
struct CursorUsageBucket {
    double used = 0;
    double limit = 0;
    bool operator==(const CursorUsageBucket&) const = default;
};

class CursorUsageClient {
public:
    /// The bot-quota request never waits longer than this, whatever the client's time-out.
    static constexpr double kBotQuotaTimeoutCap = 5;
    /// Login poll: deadline, first wait (before growth), growth per wait, longest wait.
    static constexpr double kPollDeadlineSeconds = 300;
    static constexpr double kPollInitialWait = 1;
    static constexpr double kPollWaitGrowth = 1.2;
    static constexpr double kPollMaximumWait = 10;
    /// Lifetime assumed for an access token without "exp" (used by CursorOAuthClient).
    static constexpr double kDefaultTokenLifetime = 3600;
    /// A request-based period's length after its "startOfMonth".
    static constexpr double kRequestPeriodSeconds = 2592000;

    /// `clock` gives "now" for the cooldowns and the poll's deadline and waits; it must outlive the client.
    CursorUsageClient(std::shared_ptr<UrlLoader> session, double timeout, Clock& clock = SystemClock::shared(),
                      CursorEndpoints endpoints = CursorEndpoints::standard());

    const std::shared_ptr<UrlLoader>& session() const { return session_; }
    double timeout() const { return timeout_; }
    Clock& clock() const { return *clock_; }
    const CursorEndpoints& endpoints() const { return endpoints_; }

    // --- Requests and errors ---

    /// Sends `request` through the shared rate-limit cooldown (key without extra text). Returns every
    /// HTTP answer except a rate limit, 503 without a usable "Retry-After" included. Throws
    /// UsageRequestCooldownError (cooling down, 429, 503 with a retry time), CursorUsageError
    /// invalidResponse (no HTTP answer), CooldownStoreError, or the loader's UrlError / CancelledError.
    HttpResponse send(const HttpRequest& request, std::stop_token stop = {}) const;
    /// 401/403: unauthorized; 2xx: accepted; any other status: server with the status and the body's
    /// first 240 characters ("Unknown server error" when it is not UTF-8).
    static void validateStatus(int status, std::string_view body);

    /// A JSON number that is not a boolean, or a string that (trimmed) is wholly a C-locale number.
    static std::optional<double> numberValue(const Json* value);
    /// A string, trimmed of white space and line breaks; nothing when empty or not a string.
    static std::optional<std::string> stringValue(const Json* value);
    /// A JSON boolean; nothing for anything else.
    static std::optional<bool> boolValue(const Json* value);
    /// The member `key` of `object`; null when `object` is null or no object, or lacks the key.
    static const Json* member(const Json* object, std::string_view key);
    /// The member `key` only when its value is an object.
    static const Json* objectMember(const Json* object, std::string_view key);

    // --- Tokens and renewal ---

    /// The renewal. An empty refresh token fails with missingRefreshToken before anything is sent.
    /// Then the key exchange (the refresh token as bearer): a 2xx with an access token is the result;
    /// 401/403 is unauthorized; a 2xx without tokens, any other status, or no HTTP answer falls back
    /// to refreshGrant; cooldowns, transport failures and cancellation pass on. An empty returned
    /// refresh token is replaced by the one sent.
    CursorTokenPair refreshTokens(const std::string& refreshToken, std::stop_token stop = {}) const;
    /// The OAuth refresh grant at the token endpoint: 400/401/403 unauthorized, another refused
    /// status server, a reply without an access token missingTokens.
    CursorTokenPair refreshGrant(const std::string& refreshToken, std::stop_token stop = {}) const;

    /// The access token's "exp" (seconds since 1970); nothing without a usable one.
    static std::optional<Date> expirationDate(std::string_view accessToken);
    /// The user part of the token's "sub": the second of its "|"-separated pieces, or the whole
    /// subject when it has no "|"; nothing when that is empty.
    static std::optional<std::string> userID(std::string_view accessToken);
    /// The JSON object in the token's second piece; nothing when it does not decode to one.
    static std::optional<Json> jwtPayload(std::string_view token);
    /// The payload's "sub" as a trimmed non-empty string.
    static std::optional<std::string> jwtSubject(std::string_view token);
    /// "accessToken" (else "access_token") and "refreshToken" (else "refresh_token", else empty) of a
    /// reply; nothing without an access token.
    static std::optional<CursorTokenPair> tokenPair(std::string_view body);

    // --- Browser login ---

    /// The login page with the query "challenge", "uuid", "mode" = "login", "redirectTarget" = "cli".
    /// Throws CursorUsageError invalidResponse when the address cannot be formed.
    std::string loginURL(const std::string& challenge, const std::string& uuid) const;
    /// Polls until the login is approved (the token pair), refused (loginRejected), incomplete
    /// (missingTokens), or 300 seconds have passed (pollTimedOut). Waits 1.2 s, growing by 1.2 up
    /// to 10 s, between polls. Throws the sender's errors and CancelledError on stop.
    CursorTokenPair pollForTokens(const std::string& uuid, const std::string& verifier,
                                  std::stop_token stop = {}) const;

    // --- Usage ---

    /// The current period's usage (botQuota always none). Requests go one after another: current
    /// period usage, plan info, then the summary pages, the request-usage page or nothing, then
    /// (when `includeCredits` and not on the request-based route) credit grants and the customer
    /// balance. Only the first request's failures end the fetch; the others leave their piece out.
    /// Throws the sender's errors, CursorUsageError, and CancelledError when `stop` is requested.
    CursorUsageResponse fetchUsage(const std::string& accessToken, bool includeCredits,
                                   std::stop_token stop = {}) const;
    /// The bot quota; nothing on any failure, and nothing without a user identifier in the token.
    std::optional<CursorBotQuota> fetchBotQuota(const std::string& accessToken, std::stop_token stop = {}) const;
    /// fetchUsage with fetchBotQuota running beside it on a worker; its result lands in `botQuota`.
    /// When the usage fetch throws, the bot-quota request is cancelled and joined before the error
    /// passes on.
    CursorUsageResponse fetchUsageWithBotQuota(const std::string& accessToken, bool includeCredits,
                                               std::stop_token stop = {}) const;

    /// A dashboard-service call (POST "{}" with the bearer token). Throws only what the sender throws.
    HttpResponse dashboardRPC(const std::string& url, const std::string& accessToken, std::stop_token stop = {}) const;
    /// "planInfo"."planName" of the plan-info call; nothing on any failure.
    std::optional<std::string> fetchPlanName(const std::string& accessToken, std::stop_token stop = {}) const;
    /// The JSON object of each call or page; nothing on any failure.
    std::optional<Json> fetchCreditGrants(const std::string& accessToken, std::stop_token stop = {}) const;
    std::optional<Json> fetchUsageSummary(const std::string& accessToken, std::stop_token stop = {}) const;
    std::optional<Json> fetchRequestUsage(const std::string& accessToken, std::stop_token stop = {}) const;
    /// The customer credit in cents; 0 on any failure.
    double fetchCustomerBalance(const std::string& accessToken, std::stop_token stop = {}) const;
    /// A GET of a dashboard page with the cookie. Throws only what the sender throws.
    HttpResponse getWithDashboardCookie(const std::string& url, const std::string& cookie,
                                        std::stop_token stop = {}) const;
    /// Whether the summary pages give the fetch's numbers rather than the plan usage.
    static bool shouldUseUsageSummary(const CursorPlanUsageFacts& facts, const std::optional<std::string>& planName);
    /// "WorkosCursorSessionToken=" + user id + "%3A%3A" + token; nothing without a user id.
    static std::optional<std::string> dashboardCookie(const std::string& accessToken);

    // --- Usage records ---

    /// The plan route's response. Throws noActiveSubscription, or usageUnavailable (no limit and no
    /// total percent).
    static CursorUsageResponse planUsageResponse(const Json& usage, const std::optional<std::string>& planName);
    /// The summary route's response; either object may be null. Throws usageUnavailable when it
    /// yields no usable number.
    static CursorUsageResponse summaryResponse(const Json* summary, const Json* usage,
                                               const std::optional<std::string>& planName);
    /// The request route's response. Throws usageUnavailable without a positive request allowance.
    static CursorUsageResponse requestUsageResponse(const Json& usage, const std::optional<std::string>& planName);
    /// The absolute value of a negative "customerBalance", else 0.
    static double customerCredits(const Json& reply);
    /// The remaining credit in cents (never negative) from the grants (may be null) and the customer credit.
    static double creditsRemainingCents(const Json* grants, double customerCredits);
    /// Trimmed words with an upper-case first character each; nothing for none or blank.
    static std::optional<std::string> displayPlanName(const std::optional<std::string>& name);
    /// "billingCycleEnd" as milliseconds since 1970.
    static std::optional<Date> billingCycleEnd(const Json& usage);
    /// The summary's ISO "billingCycleEnd", else the request usage's "startOfMonth" plus 30 days.
    static std::optional<Date> summaryResetDate(const Json* summary, const Json* usage);
    /// The plan name trimmed and lower-cased, for comparing plan kinds; empty for none.
    static std::string normalizedPlan(const std::optional<std::string>& planName);
    /// An enabled bucket with a positive limit.
    static std::optional<CursorUsageBucket> usageBucket(const Json* value);
    static void applyOnDemand(const Json* value, CursorUsageResponse& response);
    static void applySummaryTotals(const Json* summary, CursorUsageResponse& response);
    static void applySpendLimitUsage(const Json& spendLimitUsage, CursorUsageResponse& response);

private:
    /// `url` with its query replaced by `items` (in order, each side percent-encoded); nothing when
    /// `url` is not an absolute address with a host.
    static std::optional<std::string> replacingQuery(const std::string& url,
                                                     const std::vector<std::pair<std::string, std::string>>& items);
    /// The JSON object in a 2xx answer's body, else nothing.
    static std::optional<Json> objectBody(const HttpResponse& response);

    std::shared_ptr<UrlLoader> session_;
    double timeout_;
    Clock* clock_;
    CursorEndpoints endpoints_;
};

}  // namespace tallimo
