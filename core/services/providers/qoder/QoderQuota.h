#pragma once
// One credit pool of a Qoder account: its plan credits, add-on credits or organisation credits. No
// amount is negative.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/Json.h"
#include "core/platform/Text.h"

namespace tallimo {

struct QoderQuota {
    enum class Kind { plan, addOn, organization };

    Kind kind = Kind::plan;
    std::optional<double> used;
    std::optional<double> total;
    std::optional<double> remaining;
    std::optional<double> usedPercent;  // 0 to 100

    /// The quota's identity in lists: its kind's raw value (a usage holds each kind once).
    std::string_view id() const;
    /// The remaining amount (`remaining` true) or the used one in `locale`: grouped, 0 to 2 fraction
    /// digits; "—" when that amount is absent.
    std::string formattedAmount(bool remaining, const std::string& locale = currentLocale()) const;

    bool operator==(const QoderQuota&) const = default;

    Json toJson() const;
    /// Requires "kind" with one of the raw values; the amounts may be missing.
    static QoderQuota fromJson(const JsonReader& reader);
};

inline constexpr std::array<QoderQuota::Kind, 3> kAllQoderQuotaKinds = {QoderQuota::Kind::plan, QoderQuota::Kind::addOn,
                                                                        QoderQuota::Kind::organization};

/// "plan", "addOn" or "organization".
std::string_view rawValue(QoderQuota::Kind kind);
/// The case whose raw value equals `raw` exactly; nothing otherwise.
std::optional<QoderQuota::Kind> qoderQuotaKindFromRaw(std::string_view raw);
/// "Plan Credits", "Add-on Credits" or "Organization Credits", localised.
std::string title(QoderQuota::Kind kind, const std::string& locale = currentLocale());

}  // namespace tallimo
