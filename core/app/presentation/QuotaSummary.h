#pragma once
// The one-line verdict above the quota cards: the account that needs attention first (out of
// quota, else the earliest predicted run-out), or that every quota has room and when the next
// reset comes. Absent when no account has a window, rather than a misleading verdict.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app/presentation/QuotaAccount.h"
#include "core/platform/Date.h"
#include "core/platform/Text.h"

namespace tallimo {

struct QuotaSummary {
    enum class Verdict { outOfQuota, runningOut, allClear };

    Verdict verdict = Verdict::allClear;
    std::string headline;
    /// The detail row under the headline: an optional window title (shown with " ·"), a label and a
    /// date text. Absent when there is no moment to name.
    struct Detail {
        std::optional<std::string> title;
        std::string label;
        std::string dateText;
        bool operator==(const Detail&) const = default;
    };
    std::optional<Detail> detail;

    /// Headline and detail joined for assistive technology.
    std::string accessibleText() const;

    /// `nameOf` gives the name the headline uses for an account (its connection's name when
    /// absent): a view that holds only the beginning of long names looks the whole one up.
    static std::optional<QuotaSummary> make(const std::vector<QuotaAccount>& accounts, Date now,
                                            const std::string& locale = currentLocale(),
                                            const std::string& timeZone = currentTimeZone(),
                                            const std::function<std::string(const QuotaAccount&)>& nameOf = {});

    bool operator==(const QuotaSummary&) const = default;
};

}  // namespace tallimo
