#pragma once
// One Codex rate-limit reset credit, as the reset-credits endpoint lists it.
#include <optional>
#include <string>

#include "core/platform/Date.h"
#include "core/platform/Json.h"

namespace tallimo {

class ResetCreditStatus {
public:
    enum class Case { available, redeeming, redeemed, expired, unknown };

    /// The status for a JSON text, matched exactly; any other text is `unknown` holding that text.
    static ResetCreditStatus fromRaw(std::string raw);
    static ResetCreditStatus available() { return ResetCreditStatus(Case::available, {}); }

    Case kind() const { return case_; }
    /// The text as the service sent it.
    std::string rawValue() const;

    bool operator==(const ResetCreditStatus&) const = default;

private:
    ResetCreditStatus(Case kind, std::string unknownText) : case_(kind), unknownText_(std::move(unknownText)) {}
    Case case_;
    std::string unknownText_;  // only for `unknown`
};

struct ResetCredit {
    std::string id;
    std::string resetType;
    ResetCreditStatus status = ResetCreditStatus::available();
    Date grantedAt;
    /// Absent: the credit does not lapse.
    std::optional<Date> expiresAt;
    std::optional<Date> redeemStartedAt;
    std::optional<Date> redeemedAt;
    std::optional<std::string> title;
    std::optional<std::string> description;

    /// Reads one credit; dates are ISO 8601 internet date-times (fraction optional). An unreadable
    /// date fails as dataCorrupted with "Invalid ISO-8601 date: " and the text. Throws JsonDecodeError.
    static ResetCredit fromJson(const JsonReader& reader);

    bool operator==(const ResetCredit&) const = default;
};

}  // namespace tallimo
