#pragma once
// The addresses of every Cursor request, built from the two hosts: the web site (login page and the
// cookie-authenticated dashboard pages) and the API host (login poll, renewal, dashboard service).
#include <string>

namespace tallimo {

struct CursorEndpoints {
    std::string webBaseURL;  // scheme and host, no trailing slash
    std::string apiBaseURL;  // scheme and host, no trailing slash

    // Web site.
    std::string loginPage;        // "/loginDeepControl"
    std::string requestUsage;     // "/api/usage"
    std::string usageSummary;     // "/api/usage-summary"
    std::string botQuota;         // "/api/dashboard/get-sand-usage-status"
    std::string customerBalance;  // "/api/auth/stripe"
    // API host.
    std::string loginPoll;            // "/auth/poll"
    std::string keyExchange;          // "/auth/exchange_user_api_key"
    std::string token;                // "/oauth/token"
    std::string currentPeriodUsage;   // "/aiserver.v1.DashboardService/GetCurrentPeriodUsage"
    std::string planInfo;             // "/aiserver.v1.DashboardService/GetPlanInfo"
    std::string creditGrantsBalance;  // "/aiserver.v1.DashboardService/GetCreditGrantsBalance"

    /// The table for the given hosts (tests pass hosts of their own).
    static CursorEndpoints forHosts(std::string webBaseURL, std::string apiBaseURL);
    /// The table for Cursor's real hosts, made once on first use.
    static const CursorEndpoints& standard();

    /// The web site's origin: scheme and host (and port), no path, no trailing slash.
    std::string webOrigin() const;
};

}  // namespace tallimo
