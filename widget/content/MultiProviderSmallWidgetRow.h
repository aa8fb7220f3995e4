#pragma once
// The rows of the small widget that shows several connections: one per item, with its figure,
// meter and caption decided by the service (credits for Qoder, a balance for DeepSeek, two bars for
// Cursor, "Unavailable" for services without usable figures, a plain row for the rest).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "widget/content/UsageWidgetPalette.h"
#include "widget/timeline/UsageEntry.h"

namespace tallimo {

struct MultiProviderSmallWidgetRow {
    std::string id;
    UsageProvider provider = UsageProvider::codex;
    bool iconOriginalColors = false;
    std::string title;
    std::string value;
    double progress = 0;
    std::optional<double> secondaryProgress;
    /// With a second bar, the string table keys naming the two (Cursor's "Auto" and "API").
    std::optional<std::pair<std::string, std::string>> barTitles;
    std::string resetText;
    /// Absent: the palette's foreground.
    std::optional<RgbColor> tint;
    double trackOpacity = 0.2;
    std::optional<double> includedProgress;
    std::optional<RgbColor> includedTint;
    std::optional<std::string> footerLeading;
    bool isEnabled = true;
    bool showsProgress = true;
    bool usesSegmentedScale = false;

    /// One row per item, in the entry's order.
    static std::vector<MultiProviderSmallWidgetRow> rows(const UsageEntry& entry, WidgetRenderColorScheme scheme,
                                                         const std::string& locale, const std::string& timeZone,
                                                         Date entryDate);
    /// The latest refresh of any item as "5 min ago", or "Not updated".
    static std::string updatedText(const UsageEntry& entry, const std::string& locale, Date now);
};

}  // namespace tallimo
