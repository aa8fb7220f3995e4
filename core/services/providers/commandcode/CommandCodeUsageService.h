#pragma once
// Fetches the usage of one Command Code account from two endpoints at once: the credits endpoint
// (balance, 5-hour and weekly limits) and the subscriptions endpoint (the plan, whose allowance
// turns the balance into a monthly percentage). The plan request may be slow or fail without
// failing the fetch: it gets the time of the credits request plus a short grace period, after which
// the plan last seen for the key (CommandCodePlanMemory) stands in. Both requests go through the
// shared rate-limit cooldown, never follow redirects and accept at most 1 MiB of body.
//
// A blocking call for a worker thread; the plan request runs on a thread of its own that is always
// cancelled and joined before fetchUsage returns.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/platform/Clock.h"
#include "core/platform/Json.h"
#include "core/platform/UrlLoader.h"
#include "core/services/providers/commandcode/CommandCodeCredentials.h"
#include "core/services/providers/commandcode/CommandCodePlan.h"
#include "core/services/providers/commandcode/CommandCodePlanMemory.h"
#include "core/services/providers/commandcode/CommandCodeUsage.h"

namespace tallimo {

class CommandCodeUsageService {
public:
    struct Limit {
        double used = 0;
        double cap = 0;  // always greater than 0
        std::optional<Date> resetsAt;
        bool operator==(const Limit&) const = default;
    };
    struct Credits {
        double monthlyCredits = 0;  // left this month
        double purchasedCredits = 0;
        std::optional<double> monthlyCreditsGranted;  // this month's allowance
        std::optional<Limit> fiveHour;
        std::optional<Limit> weekly;
        bool operator==(const Credits&) const = default;
    };
    struct Subscription {
        std::string planID;  // never empty
        std::string status;
        std::optional<Date> currentPeriodEnd;
        bool operator==(const Subscription&) const = default;
    };
    /// The plan request as the fetch sees it: answered (with no subscription when the account has
    /// none), or unavailable (failed, or not finished within the grace period).
    struct SubscriptionLookup {
        bool answered = false;
        std::optional<Subscription> subscription;
        static SubscriptionLookup answeredWith(std::optional<Subscription> subscription) {
            return {true, std::move(subscription)};
        }
        static SubscriptionLookup unavailable() { return {}; }
        bool operator==(const SubscriptionLookup&) const = default;
    };

    /// Bodies above this size are refused as unreadable.
    static constexpr std::size_t kMaxBodyBytes = 1048576;

    /// The API host (an https origin).
    static const std::string& baseURL();
    /// The base with "alpha/billing/credits".
    static const std::string& creditsURL();
    /// The base with "alpha/billing/subscriptions".
    static const std::string& subscriptionsURL();
    /// The web page where the user creates API keys.
    static const std::string& apiKeysPageURL();

    /// `timeout` per request (20 s in the app, 8 s in the widget host); `subscriptionGrace` how long
    /// the plan answer is awaited after the credits answer (2 s in both). The clock gives the time
    /// of each fetch and times the grace period. `cooldownDirectory`: a store folder of its own
    /// (tests); none means the shared store.
    CommandCodeUsageService(double timeout, double subscriptionGrace, Clock& clock = SystemClock::shared(),
                            CommandCodePlanMemory& planMemory = CommandCodePlanMemory::shared(),
                            std::optional<std::filesystem::path> cooldownDirectory = std::nullopt);

    /// Throws CommandCodeUsageError (invalidKey before anything is sent; unauthorized, server or
    /// invalidResponse from the credits request; unknownPlan for an active plan the table does not
    /// know), UsageRequestCooldownError, CooldownStoreError, or the loader's UrlError /
    /// CancelledError unchanged. Failures of the plan request never fail the fetch.
    CommandCodeUsage fetchUsage(const CommandCodeCredentials& credentials, UrlLoader& session,
                                std::stop_token stop = {}) const;

    /// One guarded GET of `url`; returns the 2xx body.
    std::string performGET(const std::string& url, const std::string& apiKey, UrlLoader& session,
                           std::stop_token stop) const;
    /// The request performGET sends.
    HttpRequest makeRequest(const std::string& url, const std::string& apiKey) const;

    /// Readers of the two answers; both throw CommandCodeUsageError(invalidResponse).
    static Credits parseCredits(std::string_view body);
    /// Nothing when the account has no subscription ("data" null).
    static std::optional<Subscription> parseSubscription(std::string_view body);
    /// A limit object with a cap above 0, else nothing.
    static std::optional<Limit> parseLimit(const Json& value);
    /// A finite JSON number, or numeric text (trimmed, read whole in the C locale); null, booleans,
    /// arrays, objects and anything unreadable give nothing.
    static std::optional<double> parseNumber(const Json& value);
    /// A positive number of seconds since 1970 (milliseconds above 10^10), or an ISO 8601 internet
    /// date-time text; anything else gives nothing.
    static std::optional<Date> parseDate(const Json& value);

    /// The plan of `planID` from the built-in table, letter case ignored, nothing trimmed.
    static std::optional<CommandCodePlan> planForID(std::string_view planID);

    /// The usage from the credits and the resolved plan.
    static CommandCodeUsage makeUsage(const Credits& credits, const std::optional<CommandCodePlan>& plan,
                                      std::optional<Date> periodEnd, bool subscriptionUnavailable);

    double timeout() const { return timeout_; }
    double subscriptionGrace() const { return subscriptionGrace_; }

private:
    double timeout_;
    double subscriptionGrace_;
    Clock* clock_;
    CommandCodePlanMemory* planMemory_;
    std::optional<std::filesystem::path> cooldownDirectory_;
};

}  // namespace tallimo
