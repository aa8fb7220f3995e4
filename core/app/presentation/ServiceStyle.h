#pragma once
// How each service looks wherever it appears: its name, the letters of its monogram badge, its tint
// and whether its mark is drawn in the text colour. One table keyed by the service.
#include <optional>
#include <string>
#include <string_view>

#include "core/services/credentials/UsageProvider.h"

namespace tallimo {

/// An sRGB colour, each component 0 to 1, with its opacity.
struct RgbColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    bool operator==(const RgbColor&) const = default;

    /// A packed 0xRRGGBB value (bits above 23 ignored), each channel divided by 255.
    static RgbColor packed(unsigned value, double alpha = 1);
    /// Hue, saturation and brightness, each 0 to 1.
    static RgbColor hsb(double hue, double saturation, double brightness, double alpha = 1);
};

struct ServiceStyle {
    UsageProvider provider = UsageProvider::codex;
    /// One or two letters of the service's badge.
    std::string_view monogram;
    /// The service's colour; absent means the primary text colour of the appearance.
    std::optional<RgbColor> tint;
    /// Opacity applied to the primary text colour when `tint` is absent.
    double primaryOpacity = 1;
    /// The mark takes the text colour (light and dark) instead of its own colour.
    bool templateMark = false;
    /// Name of the service's mark image ("CodexIcon").
    std::string_view assetName;
};

/// The style of `provider`.
const ServiceStyle& serviceStyle(UsageProvider provider);

/// The service's user-facing name (localised where it has a translation).
std::string serviceName(UsageProvider provider);

}  // namespace tallimo
