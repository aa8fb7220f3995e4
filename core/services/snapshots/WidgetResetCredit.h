#pragma once
// One reset credit as the widget keeps it: only its expiry. The application's export and the
// widget's own fetch both store a connection's list under its key prefix and "resetCreditDetails";
// the widget reads it back and filters it against the date it shows.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/Date.h"
#include "core/platform/Json.h"

namespace tallimo {

class PreferencesSuite;

/// Key name (behind a key prefix) of the stored list.
inline constexpr const char* kResetCreditDetailsKey = "resetCreditDetails";

struct WidgetResetCredit {
    /// Absent: the service gave no expiry.
    std::optional<Date> expiresAt;

    bool operator==(const WidgetResetCredit&) const = default;

    /// {"expiresAt": seconds since 2001} or {} when there is no expiry (never null).
    Json toJson() const;
    /// Reads one stored credit; a missing or null "expiresAt" gives no expiry. Throws JsonDecodeError.
    static WidgetResetCredit fromJson(const JsonReader& reader);

    /// Compact JSON array of the credits in list order; nothing when a credit cannot be encoded
    /// (an expiry that is not a finite number).
    static std::optional<std::string> encodedList(const std::vector<WidgetResetCredit>& credits);
    /// The list in `bytes`; nothing unless they are a JSON array of such objects.
    static std::optional<std::vector<WidgetResetCredit>> decodedList(std::string_view bytes);

    /// The credits without expiry or expiring strictly after `date`: dated ones soonest first, then
    /// the undated ones; equal keys keep their input order.
    static std::vector<WidgetResetCredit> unexpired(const std::vector<WidgetResetCredit>& credits, Date date);

    /// The list stored under prefix + "resetCreditDetails", unfiltered; nothing when it is missing,
    /// not a data value or undecodable (the stored value is left as it is).
    static std::optional<std::vector<WidgetResetCredit>> loadStored(const PreferencesSuite& suite,
                                                                    const std::string& prefix);
    /// Stores the list under prefix + "resetCreditDetails" (an empty list as "[]"); removes that key
    /// when no list is given or it cannot be encoded. Returns false only when the suite refused the
    /// write, so a caller inside a transaction can roll the whole of it back.
    static bool store(const std::optional<std::vector<WidgetResetCredit>>& credits, PreferencesSuite& suite,
                      const std::string& prefix);
};

}  // namespace tallimo
