/*
 * Keeps a connection's reset credits as a JSON list in the preferences. Storing encodes the whole
 * list or removes the key, and loading decodes the whole list or gives nothing, so a partial list
 * is never returned. Loading does not filter by date; a caller passes the result through unexpired
 * with the date it shows.
 */
#include "core/services/snapshots/WidgetResetCredit.h"

#include <algorithm>
#include <cmath>

#include "core/platform/Preferences.h"

namespace tallimo {

Json WidgetResetCredit::toJson() const {
    Json object = Json::object();
    if (expiresAt) object["expiresAt"] = jsonDate(*expiresAt);
    return object;
}

WidgetResetCredit WidgetResetCredit::fromJson(const JsonReader& reader) {
    if (!reader.isObject()) reader.fail("Expected to decode Dictionary");
    return WidgetResetCredit{reader.optDate("expiresAt")};
}

std::optional<std::string> WidgetResetCredit::encodedList(const std::vector<WidgetResetCredit>& credits) {
    Json array = Json::array();
    for (const auto& credit : credits) {
        // JSON has no form for NaN or infinity; writing null would read back as "no expiry".
        if (credit.expiresAt && !std::isfinite(credit.expiresAt->secondsSinceReferenceDate)) return std::nullopt;
        array.push_back(credit.toJson());
    }
    return compactJson(array);
}

std::optional<std::vector<WidgetResetCredit>> WidgetResetCredit::decodedList(std::string_view bytes) {
    // One malformed element discards the whole list, because its JsonDecodeError leaves the loop.
    // Exceptions of other types pass through to the caller.
    try {
        const Json json = parseJson(bytes);
        const JsonReader reader(json);
        std::vector<WidgetResetCredit> credits;
        for (const auto& element : reader.elements()) credits.push_back(fromJson(element));
        return credits;
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

std::vector<WidgetResetCredit> WidgetResetCredit::unexpired(const std::vector<WidgetResetCredit>& credits, Date date) {
    std::vector<WidgetResetCredit> kept;
    // A credit expiring exactly at the given date is already dropped.
    std::copy_if(credits.begin(), credits.end(), std::back_inserter(kept),
                 [date](const WidgetResetCredit& credit) { return !credit.expiresAt || *credit.expiresAt > date; });
    // Two undated credits compare as equal, which keeps the ordering valid for the sort, and
    // stability then preserves their input order.
    std::stable_sort(kept.begin(), kept.end(), [](const WidgetResetCredit& a, const WidgetResetCredit& b) {
        if (a.expiresAt && b.expiresAt) return *a.expiresAt < *b.expiresAt;
        return a.expiresAt.has_value() && !b.expiresAt.has_value();
    });
    return kept;
}

std::optional<std::vector<WidgetResetCredit>> WidgetResetCredit::loadStored(const PreferencesSuite& suite,
                                                                            const std::string& prefix) {
    const auto bytes = suite.data(prefix + kResetCreditDetailsKey);
    if (!bytes) return std::nullopt;
    return decodedList(*bytes);
}

bool WidgetResetCredit::store(const std::optional<std::vector<WidgetResetCredit>>& credits, PreferencesSuite& suite,
                              const std::string& prefix) {
    const std::string key = prefix + kResetCreditDetailsKey;
    // No list and a list that cannot be encoded both end in removing the key, so an older list
    // does not stay behind as if current. An empty list is different: it encodes to "[]" and is
    // written.
    const auto encoded = credits ? encodedList(*credits) : std::nullopt;
    return encoded ? suite.setData(key, *encoded) : suite.remove(key);
}

}  // namespace tallimo
