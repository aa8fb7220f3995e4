/*
 * Paints the home screen behind and around the sample widgets. paint() lays the wallpaper first,
 * then one widget into each of the four frames from widgetFrames(), and last the translucent dock
 * with its blank icons. Each widget is drawn through framed(), which confines it to a rounded
 * frame and then restores the painter for the next.
 */
#include "ui/onboarding/ShowcaseScreen.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>

#include "ui/onboarding/OnboardingDrawing.h"
#include "ui/onboarding/ShowcaseMultiMediumUsageWidget.h"
#include "ui/onboarding/ShowcaseSmallUsageWidget.h"
#include "ui/onboarding/ShowcaseTokensTodayWidget.h"

namespace tallimo {

namespace {
constexpr double kTop = 72;
constexpr double kSide = 27.5;
constexpr double kBottom = 20;
constexpr double kSpacing = 22;

// Intersecting matters here: replacing the clip would let a widget paint beyond the rounded screen
// that ShowcasePhone has clipped to.
template <typename Paint>
void framed(QPainter& painter, const QRectF& frame, Paint paint) {
    painter.save();
    QPainterPath clip;
    clip.addRoundedRect(frame, ShowcaseScreen::kWidgetRadius, ShowcaseScreen::kWidgetRadius);
    painter.setClipPath(clip, Qt::IntersectClip);
    paint(frame);
    painter.restore();
}
}  // namespace

// Two small widgets share the first row and two wide ones follow below. The rows start at 72, 252
// and 432, and a wide widget spans both small ones with their gap: 2 * 158 + 22 = 338. The order
// is fixed, since paint() picks frames by index.
std::array<QRectF, 4> ShowcaseScreen::widgetFrames() {
    const double left = kSide;
    return {QRectF(left, kTop, 158, 158), QRectF(left + 158 + kSpacing, kTop, 158, 158),
            QRectF(left, kTop + 158 + kSpacing, 338, 158), QRectF(left, kTop + 2 * (158 + kSpacing), 338, 158)};
}

void ShowcaseScreen::paint(QPainter& painter, const ShowcaseSample& sample, UsageDisplayPreference highlightMetric,
                           const ViewEnvironment& environment) {
    const QRectF screen(0, 0, kWidth, kHeight);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient base(screen.topLeft(), screen.bottomLeft());
    base.setColorAt(0, QColor::fromRgbF(0.36f, 0.45f, 0.62f));
    base.setColorAt(0.5, QColor::fromRgbF(0.55f, 0.47f, 0.58f));
    base.setColorAt(1, QColor::fromRgbF(0.78f, 0.55f, 0.47f));
    painter.fillRect(screen, base);
    // Two soft glows, one near the upper left and one near the lower right. Each fades to
    // transparent at its radius, so the base gradient shows through and must be painted before
    // them.
    QRadialGradient blue(QPointF(0.1 * kWidth, 0.15 * kHeight), 360);
    blue.setColorAt(0, QColor::fromRgbF(0.2f, 156.0f / 255, 1.0f, 0.55f));
    blue.setColorAt(1, Qt::transparent);
    painter.fillRect(screen, blue);
    QRadialGradient clay(QPointF(0.95 * kWidth, 0.85 * kHeight), 380);
    clay.setColorAt(0, QColor::fromRgbF(217.0f / 255, 119.0f / 255, 87.0f / 255, 0.5f));
    clay.setColorAt(1, Qt::transparent);
    painter.fillRect(screen, clay);

    const auto frames = widgetFrames();
    framed(painter, frames[0], [&](const QRectF& r) {
        ShowcaseSmallUsageWidget::paint(painter, r, sample.codex, highlightMetric, false, environment);
    });
    framed(painter, frames[1], [&](const QRectF& r) {
        ShowcaseSmallUsageWidget::paint(painter, r, sample.claude, highlightMetric, true, environment);
    });
    // The `true` asks for the dark look, whatever the app's own appearance is.
    framed(painter, frames[2], [&](const QRectF& r) {
        ShowcaseMultiMediumUsageWidget::paint(painter, r, sample.multiple, highlightMetric, true, environment);
    });
    framed(painter, frames[3], [&](const QRectF& r) {
        ShowcaseTokensTodayWidget::paint(painter, r, sample.tokens, sample.now, false, environment);
    });

    // The dock reaches 15 points past the content column on each side.
    const double dockHeight = 60 + 2 * 16;
    // The height is 60 for an icon plus 16 above and below, 92 in all.
    const QRectF dock(kSide - 15, kHeight - kBottom - dockHeight, kWidth - 2 * kSide + 30, dockHeight);
    OnboardingDrawing::fillRounded(painter, dock, 36, QColor::fromRgbF(1, 1, 1, 0.18f));
    // Taking the two 15-point overhangs off again leaves the content column, split into four slots
    // with a 60-point icon centred in each.
    const double slot = (dock.width() - 30) / 4;
    for (int i = 0; i < 4; ++i) {
        const QRectF icon(dock.left() + 15 + slot * i + (slot - 60) / 2, dock.top() + 16, 60, 60);
        OnboardingDrawing::fillRounded(painter, icon, 14, QColor::fromRgbF(1, 1, 1, 0.28f));
    }
    painter.restore();
}

}  // namespace tallimo
