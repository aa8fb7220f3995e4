/*
 * Supplies the MiniMax regions and captions to the shared region-and-key form, and translates
 * between its index and MiniMaxRegion.
 */
#include "ui/window/MiniMaxAPIKeyFields.h"

#include <algorithm>

namespace tallimo {

namespace {

std::vector<RegionCredentialFields::Region> miniMaxRegions() {
    std::vector<RegionCredentialFields::Region> list;
    // The order must remain that of kAllMiniMaxRegions, since region and setRegion treat a
    // position in that array as the form's index.
    for (const MiniMaxRegion region : kAllMiniMaxRegions) list.push_back({title(region), tokenPlanPageURL(region)});
    return list;
}

}  // namespace

MiniMaxAPIKeyFields::MiniMaxAPIKeyFields(const ViewEnvironment& environment, UrlOpener& opener, QWidget* parent)
    : RegionCredentialFields(environment, opener, {"Token Plan Key", "Get Token Plan Key"}, miniMaxRegions(), parent) {}

MiniMaxRegion MiniMaxAPIKeyFields::region() const {
    // Keeps the array access in range: an index of -1 reads entry 0.
    const int index = std::clamp(regionIndex(), 0, static_cast<int>(kAllMiniMaxRegions.size()) - 1);
    return kAllMiniMaxRegions[static_cast<std::size_t>(index)];
}

void MiniMaxAPIKeyFields::setRegion(MiniMaxRegion region) {
    const auto found = std::find(kAllMiniMaxRegions.begin(), kAllMiniMaxRegions.end(), region);
    setRegionIndex(static_cast<int>(found - kAllMiniMaxRegions.begin()));
}

}  // namespace tallimo
