/*
 * Maps each Qoder region to its stored name, its display title and its addresses. The stored name
 * and the title are separate on purpose: only the title goes through localisation, so records stay
 * readable when the language changes.
 */
#include "core/services/providers/qoder/QoderRegion.h"

#include "core/platform/Localization.h"
#include "core/services/providers/ServiceEndpoints.h"

namespace tallimo {

std::string_view rawValue(QoderRegion region) {
    switch (region) {
        case QoderRegion::china:
            return "cn";
        case QoderRegion::global:
            return "global";
    }
    return "global";
}

std::optional<QoderRegion> qoderRegionFromRaw(std::string_view raw) {
    for (const QoderRegion region : kAllQoderRegions) {
        // The match is exact and case-sensitive: "cn" gives china, while "CN" or "china" gives
        // nothing.
        if (rawValue(region) == raw) return region;
    }
    return std::nullopt;
}

std::string title(QoderRegion region, const std::string& locale) {
    switch (region) {
        case QoderRegion::china:
            return localized("China mainland", locale);
        case QoderRegion::global:
            return localized("Global", locale);
    }
    return localized("Global", locale);
}

std::string apiBaseURL(QoderRegion region) {
    return region == QoderRegion::china ? endpoints::kQoderChinaApiBaseURL : endpoints::kQoderGlobalApiBaseURL;
}

std::string personalAccessTokenPageURL(QoderRegion region) {
    const char* base =
        region == QoderRegion::china ? endpoints::kQoderChinaWebBaseURL : endpoints::kQoderGlobalWebBaseURL;
    // The path brings its own leading slash, so the base address must not end in one.
    return std::string(base) + "/account/integrations";
}

}  // namespace tallimo
