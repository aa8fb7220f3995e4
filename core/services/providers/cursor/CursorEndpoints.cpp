/*
 * Builds the full table of request addresses from two base addresses, and derives the web origin
 * from the stored one.
 */
#include "core/services/providers/cursor/CursorEndpoints.h"

#include "core/services/providers/ServiceEndpoints.h"

namespace tallimo {

CursorEndpoints CursorEndpoints::forHosts(std::string webBaseURL, std::string apiBaseURL) {
    while (webBaseURL.ends_with('/')) webBaseURL.pop_back();
    while (apiBaseURL.ends_with('/')) apiBaseURL.pop_back();
    CursorEndpoints table;
    table.loginPage = webBaseURL + "/loginDeepControl";
    table.requestUsage = webBaseURL + "/api/usage";
    table.usageSummary = webBaseURL + "/api/usage-summary";
    table.botQuota = webBaseURL + "/api/dashboard/get-sand-usage-status";
    table.customerBalance = webBaseURL + "/api/auth/stripe";
    table.loginPoll = apiBaseURL + "/auth/poll";
    table.keyExchange = apiBaseURL + "/auth/exchange_user_api_key";
    table.token = apiBaseURL + "/oauth/token";
    table.currentPeriodUsage = apiBaseURL + "/aiserver.v1.DashboardService/GetCurrentPeriodUsage";
    table.planInfo = apiBaseURL + "/aiserver.v1.DashboardService/GetPlanInfo";
    table.creditGrantsBalance = apiBaseURL + "/aiserver.v1.DashboardService/GetCreditGrantsBalance";
    // The moves come last because the lines above still read both strings.
    table.webBaseURL = std::move(webBaseURL);
    table.apiBaseURL = std::move(apiBaseURL);
    return table;
}

const CursorEndpoints& CursorEndpoints::standard() {
    static const CursorEndpoints table = forHosts(endpoints::kCursorWebBaseURL, endpoints::kCursorApiBaseURL);
    return table;
}

std::string CursorEndpoints::webOrigin() const {
    const auto scheme = webBaseURL.find("://");
    const auto hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    const auto end = webBaseURL.find_first_of("/?#", hostStart);
    return webBaseURL.substr(0, end);
}

}  // namespace tallimo
