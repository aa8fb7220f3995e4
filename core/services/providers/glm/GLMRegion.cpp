/*
 * Maps each GLM region to its stored text, display title and addresses, and maps stored text back
 * to a region.
 */
#include "core/services/providers/glm/GLMRegion.h"

#include "core/platform/Localization.h"
#include "core/services/providers/ServiceEndpoints.h"

namespace tallimo {

std::string_view rawValue(GLMRegion region) {
    switch (region) {
        case GLMRegion::china:
            return "bigmodel-cn";
        case GLMRegion::global:
            return "global";
    }
    // The switch has no default, so compilers can warn when a new region is not handled; this line
    // serves only values outside the enum.
    return {};
}

std::optional<GLMRegion> glmRegionFromRaw(std::string_view raw) {
    // Searching through rawValue keeps both directions in step, but a region left out of
    // kAllGLMRegions could be written and not read back. "Global" with a capital finds nothing.
    for (const GLMRegion region : kAllGLMRegions) {
        if (rawValue(region) == raw) return region;
    }
    return std::nullopt;
}

std::string title(GLMRegion region) {
    switch (region) {
        case GLMRegion::china:
            return localized("\u667A\u8C31 \u00B7 China");
        case GLMRegion::global:
            return localized("Z.ai \u00B7 Global");
    }
    return {};
}

const std::string& apiKeysPageURL(GLMRegion region) {
    // Built on the first call and kept, so the returned reference stays valid.
    static const std::string china = std::string(endpoints::kGLMChinaWebBaseURL) + "/usercenter/proj-mgmt/apikeys";
    static const std::string global = std::string(endpoints::kGLMGlobalWebBaseURL) + "/manage-apikey/apikey-list";
    return region == GLMRegion::china ? china : global;
}

const std::string& quotaURL(GLMRegion region) {
    static const std::string china = std::string(endpoints::kGLMChinaApiBaseURL) + "/api/monitor/usage/quota/limit";
    static const std::string global = std::string(endpoints::kGLMGlobalApiBaseURL) + "/api/monitor/usage/quota/limit";
    return region == GLMRegion::china ? china : global;
}

}  // namespace tallimo
