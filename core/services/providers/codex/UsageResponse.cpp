/*
 * Decodes the Codex usage answer and prepares parts of it for display. UsageResponse::fromJson
 * hands each section to the type that owns it, and a malformed section fails the whole answer,
 * except for the credit balance, which is read leniently. sessionAndWeeklyWindows then sorts the
 * primary and secondary windows by length, and balanceText formats the balance.
 */
#include "core/services/providers/codex/UsageResponse.h"

#include <charconv>
#include <cmath>

#include "core/platform/Localization.h"
#include "core/platform/Text.h"

namespace tallimo {

namespace {

void requireObject(const JsonReader& reader) {
    if (!reader.isObject()) {
        throw JsonDecodeError(JsonDecodeError::Case::typeMismatch, reader.path(), "Expected an object", "Dictionary");
    }
}

// A whole text in C-locale decimal notation (sign and exponent allowed, no blanks); nothing otherwise.
std::optional<double> numberFromText(std::string_view text) {
    // std::from_chars does not accept a leading plus, so it is removed first. The check for a
    // following minus keeps "+-5" from being read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing stops at the first character that does not fit, so the end is compared as well:
    // "12.5" passes, while "12.5 USD" is refused, as is a value out of range for a double.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::pair<std::optional<RateWindow>, std::optional<RateWindow>> RateLimitInfo::sessionAndWeeklyWindows() const {
    const bool primaryWeekly = primaryWindow && primaryWindow->isWeekly();
    const bool secondaryWeekly = secondaryWindow && secondaryWindow->isWeekly();
    if (primaryWindow && secondaryWindow) {
        // The pair is session first, weekly second. The windows are swapped only when the primary
        // alone is weekly; if both or neither are, the service's order stands.
        if (primaryWeekly && !secondaryWeekly) return {secondaryWindow, primaryWindow};
        return {primaryWindow, secondaryWindow};
    }
    // A lone window is placed by its length, not by its field: a primary of 604800 seconds fills
    // the weekly place and leaves the session place empty, while one of 18000 seconds does the
    // opposite. A window of unknown length counts as a session window.
    if (primaryWindow)
        return primaryWeekly ? std::pair{std::optional<RateWindow>(), primaryWindow}
                             : std::pair{primaryWindow, std::optional<RateWindow>()};
    if (secondaryWindow)
        return secondaryWeekly ? std::pair{std::optional<RateWindow>(), secondaryWindow}
                               : std::pair{secondaryWindow, std::optional<RateWindow>()};
    return {};
}

RateLimitInfo RateLimitInfo::fromJson(const JsonReader& reader) {
    requireObject(reader);
    RateLimitInfo info;
    if (const auto primary = reader.optional("primary_window")) info.primaryWindow = RateWindow::fromJson(*primary);
    if (const auto secondary = reader.optional("secondary_window")) {
        info.secondaryWindow = RateWindow::fromJson(*secondary);
    }
    return info;
}

AdditionalRateLimit AdditionalRateLimit::fromJson(const JsonReader& reader) {
    return AdditionalRateLimit{reader.string("limit_name"), reader.optString("metered_feature"),
                               RateLimitInfo::fromJson(reader.at("rate_limit"))};
}

std::string CreditInfo::balanceText(const std::string& figuresLocale) const {
    // The finite check is needed because std::from_chars also accepts texts such as "inf" and
    // "nan".
    if (!balance || !std::isfinite(*balance)) return localized("Unknown");
    return formatNumber(*balance, 0, 2, figuresLocale);
}

CreditInfo CreditInfo::fromJson(const JsonReader& reader) {
    requireObject(reader);
    CreditInfo info;
    info.unlimited = reader.optBoolean("unlimited");
    // "balance" never fails the record: a number, a numeric text, or nothing.
    if (const auto number = reader.lenientReal("balance")) {
        info.balance = number;
    } else if (const auto text = reader.lenientString("balance")) {
        // Text that is not a number leaves the balance empty, which balanceText shows as unknown.
        info.balance = numberFromText(*text);
    }
    return info;
}

UsageResponse UsageResponse::decode(std::string_view body) {
    const Json document = parseJson(body);
    return fromJson(JsonReader(document));
}

UsageResponse UsageResponse::fromJson(const JsonReader& reader) {
    // The members read below are all optional, so the check for an object is made explicitly.
    requireObject(reader);
    UsageResponse response;
    if (const auto rateLimit = reader.optional("rate_limit")) response.rateLimit = RateLimitInfo::fromJson(*rateLimit);
    if (const auto additional = reader.optional("additional_rate_limits")) {
        // Filled separately and assigned afterwards, so an empty list in the answer stays distinct
        // from an absent one.
        std::vector<AdditionalRateLimit> limits;
        for (const JsonReader& element : additional->elements())
            limits.push_back(AdditionalRateLimit::fromJson(element));
        response.additionalRateLimits = std::move(limits);
    }
    if (const auto credits = reader.optional("credits")) response.credits = CreditInfo::fromJson(*credits);
    response.planType = reader.optString("plan_type");
    return response;
}

}  // namespace tallimo
