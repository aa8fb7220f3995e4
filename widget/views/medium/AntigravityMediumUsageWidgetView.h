#pragma once
// Antigravity's medium widget: one row per model pool (Gemini, then Claude), each a pair of rings
// (the five-hour window outside, the weekly one inside) with a legend of both windows. Without a
// pool it falls back to the ring layout.
#include <QColor>

#include "widget/views/medium/ProviderMediumUsageWidgetView.h"

namespace tallimo {

class AntigravityMediumUsageWidgetView : public ProviderMediumUsageWidgetView {
public:
    AntigravityMediumUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now,
                                     QWidget* parent = nullptr);

    /// The window drawn as the outer ring: the session one, else the weekly one.
    static const WidgetMetric* primary(const AntigravityWidgetPool& pool);
    /// A window's colour in its pool: the tint, lighter for the weekly one of a two-window pool.
    static QColor ringColor(const AntigravityWidgetPool& pool, const WidgetMetric& metric, const QColor& tint);
    /// "5h" for a five-hour window, "W" otherwise.
    static QString shortLabel(const WidgetMetric& metric);
};

}  // namespace tallimo
