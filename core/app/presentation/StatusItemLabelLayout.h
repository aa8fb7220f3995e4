#pragma once
// What the tray icon shows for the menu-bar connection, and where each piece of the wide status
// image goes. The wide image holds the service mark and one or two metrics (titles in a column,
// values right-aligned); tray hosts that give the icon a square slot get the most urgent of the
// chosen metrics instead. All of it is pure: the views measure the texts and paint.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/credentials/UsageDisplayPreference.h"
#include "core/services/credentials/UsageProvider.h"
#include "core/services/snapshots/ClaudeMenuBarMetric.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"
#include "core/services/snapshots/CursorMenuBarMetric.h"
#include "core/services/snapshots/MenuBarMetricSelection.h"
#include "core/services/snapshots/WindowMenuBarMetric.h"

namespace tallimo {

enum class StatusItemLabelForm {
    /// No connection, or one of an unknown service: the application's own mark.
    applicationIcon,
    /// Services with selectable metrics: the mark and the chosen metrics in one image.
    renderedImage,
    /// Grok, Qoder, DeepSeek: the mark and one value text.
    iconAndText,
};

/// One chosen metric: its title, its shown value and the used percent behind it.
struct StatusItemMetricEntry {
    std::string title;
    std::string value;
    std::optional<double> usedPercent;
    bool operator==(const StatusItemMetricEntry&) const = default;
};

/// Everything the label reads, gathered once so the rules stay pure.
struct StatusItemLabelInput {
    std::optional<AccountConnectionRecord> connection;
    ConnectionUsageSnapshot snapshot;
    MenuBarMetricSelection<ClaudeMenuBarMetric> claudeMetrics;
    MenuBarMetricSelection<CursorMenuBarMetric> cursorMetrics;
    /// The window-metric selection of the connection's service (empty for other services).
    MenuBarMetricSelection<WindowMenuBarMetric> windowMetrics;
    UsageDisplayPreference display = UsageDisplayPreference::remaining;
    /// Locale of the titles and of the money text.
    std::string locale;
};

struct StatusItemLabelContent {
    StatusItemLabelForm form = StatusItemLabelForm::applicationIcon;
    /// The service whose mark is drawn; none for the application's mark.
    std::optional<UsageProvider> provider;
    /// The rendered-image form's metrics, in selection order (at most two).
    std::vector<StatusItemMetricEntry> entries;
    /// The icon-and-text form's value.
    std::string singleValue;
    /// The spoken description; the tray shows it as the tooltip.
    std::string accessibilityText;
    bool operator==(const StatusItemLabelContent&) const = default;
};

/// Width and height of a measured text or image, in device-independent pixels.
struct StatusItemExtent {
    double width = 0;
    double height = 0;
};

/// Placement of the wide image's pieces; y grows downwards from the image's top.
struct StatusItemImageGeometry {
    static constexpr double kHeight = 22;
    static constexpr double kIconGap = 4;
    static constexpr double kTitleGap = 6;

    double width = 0;
    bool drawsTitles = false;
    double textStart = 0;
    double titleColumn = 0;
    double valueColumn = 0;
    double iconX = 0;
    double iconY = 0;
    struct Origin {
        double x = 0;
        double y = 0;
        bool operator==(const Origin&) const = default;
    };
    std::vector<Origin> titleOrigins;
    std::vector<Origin> valueOrigins;
};

struct StatusItemLabelLayout {
    /// The application mark's side and a service mark's side.
    static constexpr double kApplicationIconSide = 22;
    static constexpr double kServiceIconSide = 16;

    /// Selectable metrics: codex, claude, antigravity, kimi, cursor, glm, minimax, opencodego,
    /// musecode, commandcode.
    static bool hasSelectableMenuBarMetrics(UsageProvider provider);

    static StatusItemLabelContent content(const StatusItemLabelInput& input);
    /// The chosen metrics with their values; empty for services without a choice.
    static std::vector<StatusItemMetricEntry> metricEntries(const StatusItemLabelInput& input);
    /// The one value of Grok, Qoder and DeepSeek (money for DeepSeek).
    static std::string singleMetricText(const StatusItemLabelInput& input);
    static std::string accessibilityText(const StatusItemLabelInput& input);
    /// The shown form of a used percent: used, or 100 minus it raised to 0; "—" when absent.
    static std::string valueText(std::optional<double> usedPercent, UsageDisplayPreference display);

    /// Font size of the values (and titles): 13 for one metric, 9 for two.
    static double fontSize(std::size_t entryCount);
    /// The wide image: icon at the left, then the title column (two metrics only), then the value
    /// column whose width never changes for values up to three digits.
    static StatusItemImageGeometry imageGeometry(StatusItemExtent icon, const std::vector<StatusItemExtent>& titles,
                                                 const std::vector<StatusItemExtent>& values,
                                                 StatusItemExtent hundredPercent);

    /// A tray slot is square (and cannot hold the wide image) unless it is clearly wider than tall;
    /// a slot of unknown size counts as square, which most hosts are.
    static bool isSquareSlot(int width, int height);
    /// The entry a square slot shows: the one with the least left (highest used percent), the first
    /// one on a tie or when none has a value; none without entries.
    static std::optional<std::size_t> mostUrgentEntry(const std::vector<StatusItemMetricEntry>& entries);
};

}  // namespace tallimo
