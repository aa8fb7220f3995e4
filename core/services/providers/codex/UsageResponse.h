#pragma once
// The answer of the Codex usage endpoint: the account's two main rate-limit windows, further named
// limits, its credit balance and its plan. Decoded only; absent and null keys are absent, unknown
// keys ignored, and any malformed part (except "balance") fails the whole answer.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/platform/Json.h"
#include "core/platform/Text.h"
#include "core/services/providers/codex/RateWindow.h"

namespace tallimo {

struct RateLimitInfo {
    std::optional<RateWindow> primaryWindow;
    std::optional<RateWindow> secondaryWindow;

    /// (session, weekly): the pair as sent, except that a weekly primary beside a secondary that is
    /// not weekly swaps them; a lone weekly window is the weekly one, a lone other window the session.
    std::pair<std::optional<RateWindow>, std::optional<RateWindow>> sessionAndWeeklyWindows() const;

    static RateLimitInfo fromJson(const JsonReader& reader);
    bool operator==(const RateLimitInfo&) const = default;
};

struct AdditionalRateLimit {
    std::string limitName;
    std::optional<std::string> meteredFeature;
    RateLimitInfo rateLimit;

    static AdditionalRateLimit fromJson(const JsonReader& reader);
    bool operator==(const AdditionalRateLimit&) const = default;
};

struct CreditInfo {
    /// The balance; the service sends a number or a text holding one.
    std::optional<double> balance;
    std::optional<bool> unlimited;

    /// The balance in `figuresLocale` (the locale of the words beside it) with 0 to 2 fraction
    /// digits, or "Unknown" (current locale) when it is absent or not finite.
    std::string balanceText(const std::string& figuresLocale = currentLocale()) const;

    static CreditInfo fromJson(const JsonReader& reader);
    bool operator==(const CreditInfo&) const = default;
};

struct UsageResponse {
    std::optional<RateLimitInfo> rateLimit;
    std::optional<std::vector<AdditionalRateLimit>> additionalRateLimits;
    std::optional<CreditInfo> credits;
    std::optional<std::string> planType;

    /// Decodes the endpoint's JSON body. Throws JsonDecodeError.
    static UsageResponse decode(std::string_view body);
    static UsageResponse fromJson(const JsonReader& reader);
    bool operator==(const UsageResponse&) const = default;
};

}  // namespace tallimo
