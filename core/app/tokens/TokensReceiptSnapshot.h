#pragma once
// One usage receipt: the profile it reports on, the insights made from it, whether it covers one day
// or the whole profile, and when it was issued. A value made once per print and never changed; a
// new print of the same day is a new snapshot with its own id. The panel's "Share usage receipt"
// and the tokens page's share menu make them with the functions below.
#include <string>

#include "core/app/tokens/TokensAnalysisRange.h"
#include "core/app/tokens/TokensInsights.h"
#include "core/app/tokens/TokensProfile.h"
#include "core/platform/Date.h"
#include "core/platform/Uuid.h"

namespace tallimo {

/// The figure a receipt leads with, and the order of its agent and model rows.
enum class ReceiptMetric { cost, tokens };

struct TokensReceiptSnapshot {
    /// A day receipt for `dayKey`, or a receipt of the whole profile.
    struct Scope {
        enum class Kind { day, period };
        Kind kind = Kind::period;
        std::string dayKey;  // only meaningful for `day`

        static Scope day(std::string key) { return Scope{Kind::day, std::move(key)}; }
        static Scope period() { return Scope{}; }
        bool isDay() const { return kind == Kind::day; }
        /// Two day scopes are equal by their keys; `period` equals only `period`.
        bool operator==(const Scope& other) const {
            return kind == other.kind && (kind == Kind::period || dayKey == other.dayKey);
        }
    };

    Uuid id;
    TokensProfile profile;
    TokensInsights insights;
    Scope scope;
    Date issued;

    bool operator==(const TokensReceiptSnapshot&) const = default;

    /// The receipt of the day `dayKey` of `profile` (today, or a day the page shows). `now` is the
    /// issue time; the insights count streaks back from today's day key in `timeZone`.
    static TokensReceiptSnapshot day(const TokensProfile& profile, std::string dayKey, Date now,
                                     const std::string& timeZone);
    /// The receipt of today (in `timeZone`) of `profile`.
    static TokensReceiptSnapshot today(const TokensProfile& profile, Date now, const std::string& timeZone);
    /// The receipt of the last `range` of `profile` (the 7, 30 or 365 days ending at its latest day).
    static TokensReceiptSnapshot range(const TokensProfile& profile, TokensAnalysisRange range, Date now,
                                       const std::string& timeZone);
};

}  // namespace tallimo
