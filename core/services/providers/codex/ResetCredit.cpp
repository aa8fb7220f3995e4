/*
 * Reads one reset credit from JSON and maps its status text to a case and back. fromJson passes
 * the status through ResetCreditStatus::fromRaw and the dates through the two helpers, and a
 * failure in a date fails the whole credit.
 */
#include "core/services/providers/codex/ResetCredit.h"

#include "core/services/providers/InternetDateTime.h"

namespace tallimo {

namespace {

Date isoDate(const JsonReader& value) {
    const std::string text = value.string();
    if (auto date = parseInternetDateTime(text)) return *date;
    // The error carries the reader's path, so the message points at the offending field.
    throw JsonDecodeError(JsonDecodeError::Case::dataCorrupted, value.path(), "Invalid ISO-8601 date: " + text);
}

std::optional<Date> optionalIsoDate(const JsonReader& credit, const std::string& key) {
    // Only absence is tolerated; a date that is present but unreadable still throws from isoDate.
    const auto value = credit.optional(key);
    return value ? std::optional(isoDate(*value)) : std::nullopt;
}

}  // namespace

ResetCreditStatus ResetCreditStatus::fromRaw(std::string raw) {
    if (raw == "available") return ResetCreditStatus(Case::available, {});
    if (raw == "redeeming") return ResetCreditStatus(Case::redeeming, {});
    if (raw == "redeemed") return ResetCreditStatus(Case::redeemed, {});
    if (raw == "expired") return ResetCreditStatus(Case::expired, {});
    // A status not listed here is kept word for word instead of failing, so rawValue can return it
    // unchanged. Known cases hold no text, which lets the default equality compare them by case
    // alone.
    return ResetCreditStatus(Case::unknown, std::move(raw));
}

std::string ResetCreditStatus::rawValue() const {
    switch (case_) {
        case Case::available:
            return "available";
        case Case::redeeming:
            return "redeeming";
        case Case::redeemed:
            return "redeemed";
        case Case::expired:
            return "expired";
        case Case::unknown:
            return unknownText_;
    }
    // Not reached for the listed cases; it gives the function a return value on the path after the
    // switch.
    return unknownText_;
}

ResetCredit ResetCredit::fromJson(const JsonReader& reader) {
    ResetCredit credit;
    credit.id = reader.string("id");
    credit.resetType = reader.string("reset_type");
    credit.status = ResetCreditStatus::fromRaw(reader.string("status"));
    // The grant date is required, unlike the three dates after it.
    credit.grantedAt = isoDate(reader.at("granted_at"));
    credit.expiresAt = optionalIsoDate(reader, "expires_at");
    credit.redeemStartedAt = optionalIsoDate(reader, "redeem_started_at");
    credit.redeemedAt = optionalIsoDate(reader, "redeemed_at");
    credit.title = reader.optString("title");
    credit.description = reader.optString("description");
    return credit;
}

}  // namespace tallimo
