/*
 * Maps each enumeration value to an English key and looks that key up for the given locale, the
 * day counts going through a format string.
 */
#include "core/app/tokens/TokensTitles.h"

#include "core/platform/Localization.h"

namespace tallimo {

std::string title(TokensAnalysisRange range, const std::string& locale) {
    switch (range) {
        case TokensAnalysisRange::week:
            // The number is an argument, so week and month share one table key; it is an explicit
            // 64-bit integer to match `%lld`.
            return localizedFormat("%lld days", {std::int64_t{7}}, locale);
        case TokensAnalysisRange::month:
            return localizedFormat("%lld days", {std::int64_t{30}}, locale);
        case TokensAnalysisRange::year:
            // The year leaves the switch for the final return, which also gives every path a
            // result.
            break;
    }
    return localized("12 months", locale);
}

std::string title(TokensTokenKind kind, const std::string& locale) {
    switch (kind) {
        case TokensTokenKind::input:
            return localized("Input", locale);
        case TokensTokenKind::output:
            return localized("Output", locale);
        case TokensTokenKind::cacheRead:
            return localized("Cache read", locale);
        case TokensTokenKind::cacheWrite:
            return localized("Cache write", locale);
        case TokensTokenKind::reasoning:
            break;
    }
    return localized("Reasoning", locale);
}

std::string title(TokensUsageSeries::Metric metric, const std::string& locale) {
    // Every metric other than `tokens` is titled "Cost", so a new metric needs its own branch
    // here.
    return localized(metric == TokensUsageSeries::Metric::tokens ? "Tokens" : "Cost", locale);
}

}  // namespace tallimo
