/*
 * Converts a credit pool between its enum, its stored JSON and the text shown to the user. The raw
 * strings from rawValue tie these together: they are the list identity, the "kind" member written
 * by toJson, and what fromJson looks up again. Amounts stay optional throughout, so an unknown
 * amount is never turned into 0.
 */
#include "core/services/providers/qoder/QoderQuota.h"

#include "core/platform/Localization.h"

namespace tallimo {

std::string_view rawValue(QoderQuota::Kind kind) {
    switch (kind) {
        case QoderQuota::Kind::plan:
            return "plan";
        case QoderQuota::Kind::addOn:
            return "addOn";
        case QoderQuota::Kind::organization:
            return "organization";
    }
    // Reached only by a value outside the enum, since each case returns above.
    return "plan";
}

std::optional<QoderQuota::Kind> qoderQuotaKindFromRaw(std::string_view raw) {
    // Searching through rawValue keeps a single table of names, but a new kind is found only once
    // it is also in kAllQoderQuotaKinds.
    for (const QoderQuota::Kind kind : kAllQoderQuotaKinds) {
        if (rawValue(kind) == raw) return kind;
    }
    return std::nullopt;
}

std::string title(QoderQuota::Kind kind, const std::string& locale) {
    switch (kind) {
        case QoderQuota::Kind::plan:
            return localized("Plan Credits", locale);
        case QoderQuota::Kind::addOn:
            return localized("Add-on Credits", locale);
        case QoderQuota::Kind::organization:
            return localized("Organization Credits", locale);
    }
    return localized("Plan Credits", locale);
}

std::string_view QoderQuota::id() const { return rawValue(kind); }

std::string QoderQuota::formattedAmount(bool remainingAmount, const std::string& locale) const {
    const std::optional<double>& amount = remainingAmount ? remaining : used;
    if (!amount) return "\u2014";
    return formatNumber(*amount, 0, 2, locale);
}

Json QoderQuota::toJson() const {
    Json json = Json::object();
    json["kind"] = std::string(rawValue(kind));
    // An absent amount leaves its key out, and optReal reads it back as absent.
    if (used) json["used"] = *used;
    if (total) json["total"] = *total;
    if (remaining) json["remaining"] = *remaining;
    if (usedPercent) json["usedPercent"] = *usedPercent;
    return json;
}

QoderQuota QoderQuota::fromJson(const JsonReader& reader) {
    QoderQuota quota;
    // The member's own reader is kept so that the error below can name its path.
    const JsonReader kindReader = reader.at("kind");
    const auto kind = qoderQuotaKindFromRaw(kindReader.string());
    if (!kind) {
        throw JsonDecodeError(JsonDecodeError::Case::dataCorrupted, kindReader.path(),
                              "Cannot initialize QoderQuota.Kind from the stored value");
    }
    quota.kind = *kind;
    quota.used = reader.optReal("used");
    quota.total = reader.optReal("total");
    quota.remaining = reader.optReal("remaining");
    quota.usedPercent = reader.optReal("usedPercent");
    return quota;
}

}  // namespace tallimo
