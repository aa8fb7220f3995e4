#pragma once
// The small widget of services with one long window and sometimes a short one: the classic
// one-window layout, or the two-window layout once the short window is known. What differs per
// service travels in a style.
#include <QWidget>

#include <optional>

#include "widget/content/ProviderWidgetContent.h"

namespace tallimo {

struct DualWindowSmallWidgetStyle {
    UsageWidgetPaletteFunction makePalette = &UsageWidgetPalette::standard;
    UsageProvider mark = UsageProvider::codex;
    bool markOriginalColors = false;
    std::optional<RgbColor> progressTint;
    std::optional<RgbColor> fableTint;
    /// The watermark's own colouring; absent: as the header mark.
    std::optional<bool> watermarkOriginalColors;
    std::string primaryLabel;
    std::string secondaryLabel;
    bool showsWatermark = true;
    bool showsResetCount = false;

    static DualWindowSmallWidgetStyle glm();
    static DualWindowSmallWidgetStyle claude();
    static DualWindowSmallWidgetStyle kimi(const UsageSnapshot& snapshot);
};

class DualWindowSmallUsageWidgetView : public QWidget {
public:
    /// `now` is the clock at drawing time (the updated line counts from it).
    DualWindowSmallUsageWidgetView(const UsageEntry& entry, const DualWindowSmallWidgetStyle& style,
                                   const WidgetRenderEnvironment& environment, Date now, QWidget* parent = nullptr);

    /// The Fable share drawn inside the long window's bar; only with a Fable tint and "used".
    static std::optional<double> fableOverlay(const UsageSnapshot& snapshot, UsageDisplayPreference preference,
                                              bool hasFableTint);
};

}  // namespace tallimo
