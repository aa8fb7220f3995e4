/*
 * Draws a progress value as a row of rounded segments, with the figures 0, 50 and 100 under it on
 * request. paintEvent splits the widget's height between the two and hands the row to
 * paintSegments, which takes positions from layout and asks segmentFill and isIncluded how to
 * light each segment. These helpers are static and work from their arguments alone, so the row can
 * be painted without a widget. The figures get their colour from annotationInk, which test-renders
 * them against a known backdrop and remembers the outcome.
 */
#include "ui/components/WidgetSegmentedScale.h"

#include <QFontMetricsF>
#include <QHash>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "ui/components/SymbolIcon.h"
#include "ui/components/Theme.h"

namespace tallimo {

WidgetSegmentedScale::WidgetSegmentedScale(WidgetSegmentedScaleValues values, QWidget* parent)
    : QWidget(parent), values_(std::move(values)) {
    setObjectName("segmentedScale");
    setAttribute(Qt::WA_TranslucentBackground);
    // With a tick height the scale keeps the height of its size hint; without one the segments
    // grow with the space the parent layout gives.
    setSizePolicy(QSizePolicy::Expanding, values_.tickHeight ? QSizePolicy::Fixed : QSizePolicy::Expanding);
}

void WidgetSegmentedScale::setValues(WidgetSegmentedScaleValues values) {
    values_ = std::move(values);
    // The size hint depends on the tick height, the annotations and the label height, so the
    // parent layout must ask for it again; a repaint alone would keep the old geometry.
    updateGeometry();
    update();
}

QSize WidgetSegmentedScale::sizeHint() const {
    // Without a tick height the hint assumes 8 for the row. Annotated with a label height of 10,
    // that gives 8 + 4 + 10 = 22.
    double height = values_.tickHeight.value_or(8);
    if (values_.showsAnnotations) height += kRowSpacing + values_.labelHeight;
    return QSize(120, static_cast<int>(std::ceil(height)));
}

WidgetSegmentedScale::Layout WidgetSegmentedScale::layout(double width, int extendedSegmentsPerSide) {
    Layout result;
    result.base = width >= 96 ? 25 : 15;
    // A gap is half of one base share of the width, and the segments divide what the gaps leave.
    // For a width of 100: 25 segments, gaps of 100 / 25 × 0.5 = 2, segments of (100 - 2 × 24) / 25
    // = 2.08.
    result.spacing = (width / result.base) * 0.5;
    result.segmentWidth = (width - result.spacing * (result.base - 1)) / result.base;
    const int extended = qMax(0, extendedSegmentsPerSide);
    result.total = result.base + 2 * extended;
    // Shifts the row left by the extended segments, so that the first base segment lands on x = 0.
    // With two per side at width 100 the start is -(2.08 + 2) × 2 = -8.16, and index 2 sits at 0.
    const double start = -(result.segmentWidth + result.spacing) * extended;
    result.segmentX.reserve(static_cast<std::size_t>(result.total));
    for (int i = 0; i < result.total; ++i)
        result.segmentX.push_back(start + i * (result.segmentWidth + result.spacing));
    return result;
}

double WidgetSegmentedScale::clampedProgress(double progress) {
    // NaN fails both comparisons and would pass through without the finite test. Positive infinity
    // becomes 0 too, not 1.
    if (!std::isfinite(progress) || progress <= 0) return 0;
    return progress > 1 ? 1 : progress;
}

double WidgetSegmentedScale::segmentFill(int index, double clampedProgress, int total) {
    // At progress 0.5 of 25 segments, 12.5 are lit: index 11 gives 1.5, cut to 1, index 12 gives
    // 0.5, and index 13 falls below 0 and stays dark.
    const double fill = clampedProgress * total - index;
    return fill < 0 ? 0 : (fill > 1 ? 1 : fill);
}

bool WidgetSegmentedScale::isIncluded(int index, double clampedProgress, std::optional<double> includedProgress,
                                      int total) {
    if (!includedProgress || !std::isfinite(*includedProgress)) return false;
    // The included share can't reach past the lit part. With progress 0.5, an included share of
    // 0.2 and 25 segments the limit is 5: index 4 has its centre at 4.5 and is included, index 5
    // at 5.5 is not.
    const double bound = clampedProgress == 0 ? 0 : std::min(clampedProgress, std::max(0.0, *includedProgress));
    return index + 0.5 < bound * total;
}

void WidgetSegmentedScale::paintSegments(QPainter& painter, const QRectF& row,
                                         const WidgetSegmentedScaleValues& values) {
    // The total counts the extended segments, and the progress is spread over all of them, so
    // index 0 is the leftmost one, outside the row if there are any.
    const Layout geometry = layout(row.width(), values.extendedSegmentsPerSide);
    const double p = clampedProgress(values.progress);
    QColor track = values.foreground;
    track.setAlphaF(track.alphaF() * 0.06f);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < geometry.total; ++i) {
        const QRectF segment(row.left() + geometry.segmentX[static_cast<std::size_t>(i)], row.top(),
                             geometry.segmentWidth, row.height());
        // The previous round may have left a partial fill as the opacity, which would fade this
        // segment's track.
        painter.setOpacity(1);
        painter.setBrush(track);
        painter.drawRoundedRect(segment, kCornerRadius, kCornerRadius);
        const double fill = segmentFill(i, p, geometry.total);
        if (fill <= 0) continue;
        QColor color = isIncluded(i, p, values.includedProgress, geometry.total) && values.includedTint
                           ? *values.includedTint
                           : values.tint;
        color.setAlphaF(color.alphaF() * 0.72f);
        // A partly filled segment keeps its full width and is drawn fainter instead. The opacity
        // multiplies the colour's alpha, so an opaque tint at fill 0.5 ends at 0.72 × 0.5 = 0.36.
        painter.setOpacity(fill);
        painter.setBrush(color);
        painter.drawRoundedRect(segment, kCornerRadius, kCornerRadius);
    }
    painter.restore();
}

namespace {

// The order matches the positions in paintEvent, which picks the figures by index.
const QString kFigures[] = {QStringLiteral("0"), QStringLiteral("50"), QStringLiteral("100")};

// `x` on the device's pixel grid: a figure starts on a whole pixel wherever the scale is, so it is
// drawn as it was measured.
double snapped(double x, qreal ratio) { return std::round(x * ratio) / ratio; }

// The strongest contrast any pixel of `figure` reaches over `backdrop` as drawn in `ink` at `ratio`.
double drawnContrast(const QString& figure, const QFont& font, const QColor& ink, const QColor& backdrop, qreal ratio) {
    const QFontMetricsF metrics(font);
    // Leaves a margin of 2 on each side, so that blended edge pixels are not cut off.
    const QSizeF size(metrics.horizontalAdvance(figure) + 4, metrics.height() + 4);
    QImage image((size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(backdrop);
    {
        QPainter painter(&image);
        painter.setPen(ink);
        painter.setFont(font);
        painter.drawText(QPointF(2, snapped(2 + metrics.ascent(), ratio)), figure);
    }
    double strongest = 1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            strongest = std::max(strongest, Theme::contrastRatio(image.pixelColor(x, y), backdrop));
    }
    return strongest;
}

// The annotations' ink: the secondary colour faded as asked and, over a known backdrop, moved away
// from it until every figure as drawn has a pixel at 4.5:1. Small figures are mostly edge blends, so
// their colour alone at 4.5:1 leaves the drawn strokes short of it.
QColor annotationInk(const WidgetSegmentedScaleValues& values, qreal ratio) {
    QColor color = values.secondary;
    color.setAlphaF(color.alphaF() * static_cast<float>(values.labelOpacity));
    if (!values.backdrop) return color;
    const QColor backdrop = *values.backdrop;
    // A search can render the three figures for as many as 34 targets, too much for each repaint.
    // One cache per thread needs no lock. The key must name whatever affects the drawn result:
    // both colours with alpha, font and pixel ratio.
    thread_local QHash<QString, QColor> found;
    const QString key = QStringLiteral("%1 %2 %3 %4")
                            .arg(color.name(QColor::HexArgb), backdrop.name(QColor::HexArgb), values.labelFont.key())
                            .arg(ratio);
    if (const auto known = found.constFind(key); known != found.constEnd()) return *known;
    QColor ink = Theme::withContrast(color, backdrop, 4.5);
    // 21 is the highest contrast ratio there is, black on white. If the figures still fall short
    // there, the ink of that last target is used.
    for (double target = 4.5; target <= 21; target += 0.5) {
        ink = Theme::withContrast(color, backdrop, target);
        const bool reads = std::all_of(std::begin(kFigures), std::end(kFigures), [&](const QString& figure) {
            return drawnContrast(figure, values.labelFont, ink, backdrop, ratio) >= 4.5;
        });
        if (reads) break;
    }
    found.insert(key, ink);
    return ink;
}

}  // namespace

void WidgetSegmentedScale::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const double labels = values_.showsAnnotations ? kRowSpacing + values_.labelHeight : 0;
    // The figures keep their space at the bottom and the row is centred in the rest. At height 40
    // with labels taking 14, 26 remain, and a row of 8 starts at 9. A widget too low for its
    // labels gets a row of height 0.
    const double available = qMax(0.0, height() - labels);
    const double rowHeight = values_.tickHeight ? qMin(*values_.tickHeight, available) : available;
    const double top = (available - rowHeight) / 2;
    paintSegments(painter, QRectF(0, top, width(), rowHeight), values_);
    if (!values_.showsAnnotations) return;
    const qreal ratio = SymbolIcon::scaleOf(painter);
    painter.setPen(annotationInk(values_, ratio));
    painter.setFont(values_.labelFont);
    // "0" at the start, "50" in the middle, "100" at the end, centred in their row.
    const QFontMetricsF metrics(values_.labelFont);
    const double baseline =
        snapped(available + kRowSpacing + (values_.labelHeight - metrics.height()) / 2 + metrics.ascent(), ratio);
    const double ends[] = {0, (width() - metrics.horizontalAdvance(kFigures[1])) / 2,
                           width() - metrics.horizontalAdvance(kFigures[2])};
    for (int i = 0; i < 3; ++i) painter.drawText(QPointF(snapped(ends[i], ratio), baseline), kFigures[i]);
}

}  // namespace tallimo
