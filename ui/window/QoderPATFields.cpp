/*
 * Supplies the Qoder regions and captions to the shared region-and-token form, and translates
 * between its index and QoderRegion.
 */
#include "ui/window/QoderPATFields.h"

#include <algorithm>

namespace tallimo {

namespace {

std::vector<RegionCredentialFields::Region> qoderRegions() {
    std::vector<RegionCredentialFields::Region> list;
    // Entry n of the form has to be entry n of kAllQoderRegions, because region and setRegion
    // convert by position alone.
    for (const QoderRegion region : kAllQoderRegions)
        list.push_back({title(region), personalAccessTokenPageURL(region)});
    return list;
}

}  // namespace

QoderPATFields::QoderPATFields(const ViewEnvironment& environment, UrlOpener& opener, QWidget* parent)
    : RegionCredentialFields(environment, opener, {"Personal Access Token", "Get Personal Access Token"},
                             qoderRegions(), parent) {}

QoderRegion QoderPATFields::region() const {
    // Bounds the index before the array is read, so -1 gives the first region.
    const int index = std::clamp(regionIndex(), 0, static_cast<int>(kAllQoderRegions.size()) - 1);
    return kAllQoderRegions[static_cast<std::size_t>(index)];
}

void QoderPATFields::setRegion(QoderRegion region) {
    const auto found = std::find(kAllQoderRegions.begin(), kAllQoderRegions.end(), region);
    setRegionIndex(static_cast<int>(found - kAllQoderRegions.begin()));
}

}  // namespace tallimo
