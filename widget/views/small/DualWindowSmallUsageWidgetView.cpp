/*
 * Turns one service's snapshot into a small widget, with everything done in the view's
 * constructor. A style factory fixes mark, tints and labels; the constructor resolves them against
 * colour scheme and locale, then picks the layout by whether the snapshot has a session
 * percentage. The chosen body goes into a ProviderWidgetSurface that fills the view. Texts and
 * fractions are worked out once, so new data needs a new view. Child widgets start without a
 * parent and get one as they enter a layout, so the view ends up owning them.
 */
#include "widget/views/small/DualWindowSmallUsageWidgetView.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "core/services/snapshots/UsageTexts.h"
#include "widget/content/WidgetDateTexts.h"
#include "widget/views/ClassicWatermarkSingleWidgetLayout.h"
#include "widget/views/ModernSmallWidgetTwoMetricLayout.h"
#include "widget/views/ProviderWidgetSurface.h"
#include "widget/views/WidgetMetricValue.h"
#include "widget/views/WidgetStyle.h"

namespace tallimo {
namespace {

// The faint mark behind the two-window layout, drawn like the classic layout's own.
class WatermarkedLayout final : public QWidget {
public:
    WatermarkedLayout(UsageProvider mark, bool original, SmallWidgetLayoutPalette palette)
        : mark_(mark), original_(original), palette_(std::move(palette)) {}

protected:
    // Qt paints a parent before its children, so the mark stays beneath the layout that the view's
    // constructor places inside this widget.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(original_ ? 0.12 : 0.18);
        // The rectangle comes from the current size at each paint, so the mark follows a resize.
        // The mark counts as on dark when the background's lightness, 0 to 255, is under 128: a
        // grey of 32 is dark, white at 255 is not.
        WidgetStyle::paintServiceWatermark(painter, ClassicWatermarkSingleWidgetLayout::watermarkRect(size()), mark_,
                                           palette_.secondary, palette_.background.lightness() < 128, original_);
    }

private:
    UsageProvider mark_;
    bool original_;
    SmallWidgetLayoutPalette palette_;
};

}  // namespace

// Leaves makePalette at the standard palette and sets no Fable tint, so fableOverlay yields
// nothing for this style.
DualWindowSmallWidgetStyle DualWindowSmallWidgetStyle::glm() {
    DualWindowSmallWidgetStyle s;
    s.mark = UsageProvider::glm;
    s.progressTint = RgbColor{0.2, 0.4, 0.85, 1};
    s.primaryLabel = "Weekly";
    s.secondaryLabel = "5 hour";
    return s;
}

DualWindowSmallWidgetStyle DualWindowSmallWidgetStyle::claude() {
    DualWindowSmallWidgetStyle s;
    s.makePalette = &UsageWidgetPalette::claude;
    s.mark = UsageProvider::claude;
    s.progressTint = claudeAccentColor();
    s.fableTint = fableAccentColor();
    s.primaryLabel = "Weekly";
    s.secondaryLabel = "Session";
    s.showsResetCount = true;
    return s;
}

// Needs the snapshot because both labels are derived from its window lengths. The header mark
// keeps its original colours while the watermark is explicitly set not to.
DualWindowSmallWidgetStyle DualWindowSmallWidgetStyle::kimi(const UsageSnapshot& snapshot) {
    DualWindowSmallWidgetStyle s;
    s.makePalette = &UsageWidgetPalette::kimi;
    s.mark = UsageProvider::kimi;
    s.markOriginalColors = true;
    s.watermarkOriginalColors = false;
    s.progressTint = RgbColor{0.09, 0.514, 1.0, 1};
    s.primaryLabel = windowDurationTitle(snapshot.primaryWindowSeconds);
    s.secondaryLabel = shortWindowLabel(snapshot.shortWindowSeconds);
    s.showsResetCount = true;
    return s;
}

// Gives the overlay as a fraction of the whole bar, never longer than the bar's own filled part.
// With 40 used and a Fable share of 60, a is 0.4 and b is 0.3, so 0.3 is drawn; with 20 used and
// 90, b is 0.45 but the result stops at 0.2.
std::optional<double> DualWindowSmallUsageWidgetView::fableOverlay(const UsageSnapshot& s,
                                                                   UsageDisplayPreference preference,
                                                                   bool hasFableTint) {
    // The last test also guards the dereference of fableUsedPercent below.
    if (!hasFableTint || preference != UsageDisplayPreference::used || !s.fableUsedPercent) return std::nullopt;
    const double a = std::clamp(s.usedPercent / 100, 0.0, 1.0);
    const double b = std::clamp(*s.fableUsedPercent / 100 * 0.5, 0.0, 0.5);
    return std::min(a, b);
}

DualWindowSmallUsageWidgetView::DualWindowSmallUsageWidgetView(const UsageEntry& entry,
                                                               const DualWindowSmallWidgetStyle& style,
                                                               const WidgetRenderEnvironment& env, Date now,
                                                               QWidget* parent)
    : QWidget(parent) {
    ProviderWidgetContent content;
    content.entry = entry;
    content.palette = style.makePalette;
    const UsageWidgetPalette palette = style.makePalette(env.colorScheme);
    const SmallWidgetLayoutPalette layoutPalette = SmallWidgetLayoutPalette::from(palette);
    const UsageSnapshot& s = content.item().snapshot;
    const auto pref = entry.highlightMetric;
    const QString updated = s.updatedAt ? WidgetStyle::text(referenceUpdatedText(*s.updatedAt, env.locale, now))
                                        : WidgetStyle::title("Not updated");
    // Reset times are worded against the entry's date, while the updated line above counts from
    // `now`.
    const auto reset = [&](const std::optional<Date>& d) {
        return WidgetStyle::text(resetText(d, textLocale("Reset at", env.locale), env.timeZone, env.entryDate));
    };
    const QColor tint = WidgetStyle::color(style.progressTint.value_or(palette.accent));
    const double longFraction = meterFraction(pref, s.usedPercent);
    // An explicit false wins over a true header mark, as in the kimi style; an unset value follows
    // the header mark.
    const bool watermarkOriginal = style.watermarkOriginalColors.value_or(style.markOriginalColors);

    // The surface gets no watermark of its own, because the bodies below bring theirs.
    auto* surface = new ProviderWidgetSurface(content, env, std::nullopt);
    QWidget* body = nullptr;
    if (!s.sessionUsedPercent) {
        // The values are matched by position, so their order must follow the struct's fields. The
        // second and third figures are fixed to remaining and used, whatever the entry prefers.
        body = new ClassicWatermarkSingleWidgetLayout(
            {style.mark, watermarkOriginal, updated,
             WidgetMetricValue::percentText(s.usedPercent, pref, textLocale("Weekly", env.locale)),
             WidgetMetricValue::percentText(s.usedPercent, UsageDisplayPreference::remaining,
                                            textLocale("Remaining", env.locale)),
             WidgetMetricValue::percentText(s.usedPercent, UsageDisplayPreference::used,
                                            textLocale("Used", env.locale)),
             reset(s.resetAt), s.resetCredits, longFraction, tint, layoutPalette, style.showsResetCount});
    } else {
        ModernSmallWidgetTwoMetricValues v;
        v.mark = style.mark;
        v.markOriginalColors = style.markOriginalColors;
        v.updatedText = updated;
        v.primaryLabel = WidgetStyle::title(style.primaryLabel);
        // Each figure reads in the language of the label above it.
        v.primaryValue =
            WidgetMetricValue::percentText(s.usedPercent, pref, textLocale(style.primaryLabel, env.locale));
        v.primaryResetText = reset(s.resetAt);
        v.primaryProgress = longFraction;
        v.secondaryLabel = WidgetStyle::title(style.secondaryLabel);
        v.secondaryValue =
            WidgetMetricValue::percentText(*s.sessionUsedPercent, pref, textLocale(style.secondaryLabel, env.locale));
        v.secondaryResetText = reset(s.nearestResetAt);
        v.secondaryProgress = meterFraction(pref, s.sessionUsedPercent);
        v.tint = tint;
        v.palette = layoutPalette;
        v.primaryIncludedProgress = fableOverlay(s, pref, style.fableTint.has_value());
        // The note hangs on the tint alone, not on the preference: when the entry shows remaining,
        // the overlay is absent but the note can still appear.
        if (style.fableTint) {
            v.primaryIncludedTint = WidgetStyle::color(*style.fableTint);
            if (auto note = s.fableRemainingNote(env.locale)) v.primaryAccessory = WidgetStyle::text(*note);
        }
        auto* layout = new ModernSmallWidgetTwoMetricLayout(v);
        // The marked widget wraps the layout without margins and takes its place as the body, so
        // both cover the same area.
        if (style.showsWatermark) {
            auto* marked = new WatermarkedLayout(style.mark, watermarkOriginal, layoutPalette);
            auto* l = new QVBoxLayout(marked);
            l->setContentsMargins(0, 0, 0, 0);
            l->addWidget(layout);
            body = marked;
        } else {
            body = layout;
        }
    }
    surface->contentLayout()->addWidget(body, 1);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(surface);
}

}  // namespace tallimo
