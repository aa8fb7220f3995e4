// CursorUsageClient: the usage fetch and the bot quota.
#include <algorithm>
#include <exception>

#include "core/platform/Tasks.h"
#include "core/platform/Text.h"
#include "core/services/providers/UsageStatusRule.h"
#include "core/services/providers/cursor/CursorUsageClient.h"

namespace tallimo {

// Joins the user id read from the token with the token itself: a subject of "provider|u1" gives
// "WorkosCursorSessionToken=u1%3A%3A" followed by the token. A token without a readable user id
// gives no cookie, and the callers then skip their request.
std::optional<std::string> CursorUsageClient::dashboardCookie(const std::string& accessToken) {
    const auto user = userID(accessToken);
    if (!user) return std::nullopt;
    // "%3A%3A" is written as it stands: the page expects the two colons percent-encoded.
    return "WorkosCursorSessionToken=" + *user + "%3A%3A" + accessToken;
}

// Posts to one dashboard endpoint with the access token as bearer credential. The status is not
// looked at here: fetchUsage validates it, while the optional readers pass the response to
// objectBody.
HttpResponse CursorUsageClient::dashboardRPC(const std::string& url, const std::string& accessToken,
                                             std::stop_token stop) const {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.timeoutSeconds = timeout_;
    request.headers = {
        {"Authorization", "Bearer " + accessToken},
        {"Content-Type", "application/json"},
        {"Accept", "application/json"},
        {"Connect-Protocol-Version", "1"},
    };
    request.body = "{}";
    return send(request, stop);
}

// Sets no method, so the request keeps HttpRequest's default. As in dashboardRPC, judging the
// status is left to the caller.
HttpResponse CursorUsageClient::getWithDashboardCookie(const std::string& url, const std::string& cookie,
                                                       std::stop_token stop) const {
    HttpRequest request;
    request.url = url;
    request.timeoutSeconds = timeout_;
    request.headers = {{"Cookie", cookie}, {"Accept", "application/json"}};
    return send(request, stop);
}

// The name sits one level down, as "planName" inside "planInfo". Any standard exception ends as no
// name, so a failed lookup costs the fetch only this detail; shouldUseUsageSummary then decides
// without it.
std::optional<std::string> CursorUsageClient::fetchPlanName(const std::string& accessToken,
                                                            std::stop_token stop) const {
    try {
        const auto reply = objectBody(dashboardRPC(endpoints_.planInfo, accessToken, stop));
        if (!reply) return std::nullopt;
        return stringValue(member(objectMember(&*reply, "planInfo"), "planName"));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Json> CursorUsageClient::fetchCreditGrants(const std::string& accessToken, std::stop_token stop) const {
    try {
        return objectBody(dashboardRPC(endpoints_.creditGrantsBalance, accessToken, stop));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Without a cookie there is nothing to send, so the token's user id is a precondition here, unlike
// for the bearer requests.
std::optional<Json> CursorUsageClient::fetchUsageSummary(const std::string& accessToken, std::stop_token stop) const {
    const auto cookie = dashboardCookie(accessToken);
    if (!cookie) return std::nullopt;
    try {
        return objectBody(getWithDashboardCookie(endpoints_.usageSummary, *cookie, stop));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The user id is needed twice, in the query and inside the cookie, and both are read from the same
// token so that they name the same user.
std::optional<Json> CursorUsageClient::fetchRequestUsage(const std::string& accessToken, std::stop_token stop) const {
    const auto user = userID(accessToken);
    const auto cookie = dashboardCookie(accessToken);
    if (!user || !cookie) return std::nullopt;
    const auto url = replacingQuery(endpoints_.requestUsage, {{"user", *user}});
    if (!url) return std::nullopt;
    try {
        return objectBody(getWithDashboardCookie(*url, *cookie, stop));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Returns 0 both for an account without credit and for a failed request, so the caller cannot tell
// the two apart.
double CursorUsageClient::fetchCustomerBalance(const std::string& accessToken, std::stop_token stop) const {
    const auto cookie = dashboardCookie(accessToken);
    if (!cookie) return 0;
    try {
        const auto reply = objectBody(getWithDashboardCookie(endpoints_.customerBalance, *cookie, stop));
        return reply ? customerCredits(*reply) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// Decides between the usage summary and the plan figures already in the current-period reply. The
// order of the tests matters: a plan usage with a limit wins over a team pool, and a disabled plan
// never takes the summary.
bool CursorUsageClient::shouldUseUsageSummary(const CursorPlanUsageFacts& facts,
                                              const std::optional<std::string>& planName) {
    if (!facts.isEnabled) return false;
    const std::string plan = normalizedPlan(planName);
    // A "team" plan with usage but no limit returns true here; with both present it goes on and
    // ends as false at the limit test below.
    if (!(facts.hasPlanUsage && facts.limit) && (plan == "enterprise" || plan == "team")) return true;
    const bool teamPool = facts.spendLimitType == "team" || facts.pooledLimit > 0;
    if (facts.hasPlanUsage) {
        if (facts.limit) return false;
        if (teamPool) return true;
    }
    // Reached without plan usage, or with usage that has neither a limit nor a team pool. Either a
    // total percentage or a plan name is then enough to stay off the summary: "pro" without a
    // percentage gives false, and fetchUsage may try the request-based figures instead.
    return !facts.totalPercentUsed && plan.empty();
}

CursorUsageResponse CursorUsageClient::fetchUsage(const std::string& accessToken, bool includeCredits,
                                                  std::stop_token stop) const {
    // 1. The current period: the only request whose failure ends the fetch.
    const HttpResponse current = dashboardRPC(endpoints_.currentPeriodUsage, accessToken, stop);
    // Checked before parsing, so a refused status is reported as such and not as an unreadable
    // body.
    validateStatus(current.status, current.body);
    Json usage;
    try {
        usage = parseJson(current.body);
    } catch (const JsonDecodeError&) {
        throw CursorUsageError::invalidResponse();
    }
    // Valid JSON such as "[]" parses without an exception, so the shape needs its own test before
    // the facts are read from it.
    if (!usage.is_object()) throw CursorUsageError::invalidResponse();

    // The later steps swallow their failures; a cancelled fetch still ends as cancelled rather than
    // returning what the missing pieces left.
    const auto planName = fetchPlanName(accessToken, stop);
    throwIfStopRequested(stop);
    const CursorPlanUsageFacts facts(usage);

    CursorUsageResponse response;
    if (shouldUseUsageSummary(facts, planName)) {
        const auto summary = fetchUsageSummary(accessToken, stop);
        throwIfStopRequested(stop);
        const auto requestUsage = fetchRequestUsage(accessToken, stop);
        throwIfStopRequested(stop);
        // Either reply may be missing; a null pointer says so. The pointers refer to the local
        // optionals, which outlive this call.
        response = summaryResponse(summary ? &*summary : nullptr, requestUsage ? &*requestUsage : nullptr, planName);
    } else {
        // An enabled plan with usage but neither limit nor percentage gives no ratio to show, so
        // the request counts are tried first. A failed lookup leaves the plan route below to
        // answer.
        if (facts.isEnabled && facts.hasPlanUsage && !facts.limit && !facts.totalPercentUsed) {
            const auto requestUsage = fetchRequestUsage(accessToken, stop);
            throwIfStopRequested(stop);
            if (requestUsage) {
                try {
                    // Request-based plans carry no credits: returned as they are.
                    return requestUsageResponse(*requestUsage, planName);
                } catch (const CursorUsageError&) {
                    // Falls through to the plan route, which names what is missing.
                }
            }
        }
        response = planUsageResponse(usage, planName);
    }

    if (includeCredits) {
        const auto grants = fetchCreditGrants(accessToken, stop);
        throwIfStopRequested(stop);
        const double customer = fetchCustomerBalance(accessToken, stop);
        throwIfStopRequested(stop);
        const double cents = creditsRemainingCents(grants ? &*grants : nullptr, customer);
        // The sum is in cents, so 1250 becomes 12.5 dollars. Zero or less leaves the field as the
        // chosen route set it.
        if (cents > 0) response.creditsRemainingDollars = cents / 100;
    }
    return response;
}

// An optional extra: a missing cookie, a status other than 200 or an exception gives no quota,
// never an error.
std::optional<CursorBotQuota> CursorUsageClient::fetchBotQuota(const std::string& accessToken,
                                                               std::stop_token stop) const {
    const auto cookie = dashboardCookie(accessToken);
    if (!cookie) return std::nullopt;
    HttpRequest request;
    request.method = "POST";
    request.url = endpoints_.botQuota;
    // The cap only shortens the wait; a client timeout below it still applies.
    request.timeoutSeconds = std::min(timeout_, kBotQuotaTimeoutCap);
    request.headers = {
        {"Cookie", *cookie},
        {"Origin", endpoints_.webOrigin()},
        {"Content-Type", "application/json"},
        {"Accept", "application/json"},
    };
    request.body = "{}";
    try {
        const HttpResponse response = send(request, stop);
        if (response.status != 200) return std::nullopt;
        return CursorBotQuota::decode(response.body);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Runs the bot-quota request beside the usage fetch, so the caller waits roughly for the slower of
// the two and not for their sum.
CursorUsageResponse CursorUsageClient::fetchUsageWithBotQuota(const std::string& accessToken, bool includeCredits,
                                                              std::stop_token stop) const {
    // The task works on its own copies of the client and the token, so it does not reach into this
    // object from another thread.
    const CursorUsageClient client = *this;
    // The task listens to its own stop token, not to the caller's; the callback below links the
    // two.
    Task<std::optional<CursorBotQuota>> botQuota(
        [client, accessToken](std::stop_token own) { return client.fetchBotQuota(accessToken, own); });
    // Declared after the task, so it is gone before the task is stopped and joined.
    std::stop_callback forwardStop(stop, [&botQuota] { botQuota.cancel(); });

    // A throw here destroys the task, which stops and joins the bot-quota request.
    CursorUsageResponse response = fetchUsage(accessToken, includeCredits, stop);
    response.botQuota = botQuota.get();
    // A bot-quota request cut short by cancellation looks like a missing quota, so the stop is
    // checked once more before the response is returned.
    throwIfStopRequested(stop);
    return response;
}

}  // namespace tallimo
