/*
 * Maps each MiniMax region to its stored text, its display title and its two web addresses.
 * Reading a stored text goes through rawValue for each known region, so both directions share one
 * table.
 */
#include "core/services/providers/minimax/MiniMaxRegion.h"

#include "core/platform/Localization.h"
#include "core/services/providers/ServiceEndpoints.h"

namespace tallimo {

// These texts are stored in credential records; changing one would make existing records
// unreadable.
std::string_view rawValue(MiniMaxRegion region) {
    switch (region) {
        case MiniMaxRegion::china:
            return "cn";
        case MiniMaxRegion::global:
            return "global";
    }
    return "global";
}

std::optional<MiniMaxRegion> miniMaxRegionFromRaw(std::string_view raw) {
    for (const MiniMaxRegion region : kAllMiniMaxRegions) {
        // The comparison is exact, so "CN" or "cn " matches no region.
        if (rawValue(region) == raw) return region;
    }
    return std::nullopt;
}

std::string title(MiniMaxRegion region, const std::string& locale) {
    switch (region) {
        case MiniMaxRegion::china:
            return localized("China mainland", locale);
        case MiniMaxRegion::global:
            return localized("Global", locale);
    }
    return localized("Global", locale);
}

std::string tokenPlanPageURL(MiniMaxRegion region) {
    // The platform site serves this page, whereas quotaURL builds on the web host; the two bases
    // are not interchangeable.
    const char* base = region == MiniMaxRegion::china ? endpoints::kMiniMaxChinaPlatformBaseURL
                                                      : endpoints::kMiniMaxGlobalPlatformBaseURL;
    return std::string(base) + "/subscribe/token-plan";
}

std::string quotaURL(MiniMaxRegion region) {
    const char* base =
        region == MiniMaxRegion::china ? endpoints::kMiniMaxChinaWebBaseURL : endpoints::kMiniMaxGlobalWebBaseURL;
    return std::string(base) + "/v1/token_plan/remains";
}

}  // namespace tallimo
