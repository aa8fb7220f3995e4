/*
 * Supplies the GLM regions and captions to the shared region-and-key form, and translates between
 * its index and GLMRegion.
 */
#include "ui/window/GLMAPIKeyFields.h"

#include <algorithm>

namespace tallimo {

namespace {

std::vector<RegionCredentialFields::Region> glmRegions() {
    std::vector<RegionCredentialFields::Region> list;
    // Keeps the order of kAllGLMRegions, because region and setRegion use a position in that array
    // as the form's index.
    for (const GLMRegion region : kAllGLMRegions) list.push_back({title(region), apiKeysPageURL(region)});
    return list;
}

}  // namespace

GLMAPIKeyFields::GLMAPIKeyFields(const ViewEnvironment& environment, UrlOpener& opener, QWidget* parent)
    : RegionCredentialFields(environment, opener, {"API Key", "Get API Key"}, glmRegions(), parent) {}

GLMRegion GLMAPIKeyFields::region() const {
    // An index below zero, such as -1, yields the first region.
    const int index = std::clamp(regionIndex(), 0, static_cast<int>(kAllGLMRegions.size()) - 1);
    return kAllGLMRegions[static_cast<std::size_t>(index)];
}

void GLMAPIKeyFields::setRegion(GLMRegion region) {
    const auto found = std::find(kAllGLMRegions.begin(), kAllGLMRegions.end(), region);
    setRegionIndex(static_cast<int>(found - kAllGLMRegions.begin()));
}

}  // namespace tallimo
