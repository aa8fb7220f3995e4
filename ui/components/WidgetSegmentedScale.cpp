#include "ui/components/WidgetSegmentedScale.h"

#include <cmath>

#include "ui/components/Theme.h"

namespace tallimo {

WidgetSegmentedScale::WidgetSegmentedScale(WidgetSegmentedScaleValues values, QWidget* parent)
    : QWidget(parent), values_(std::move(values)) {
    setObjectName("segmentedScale");
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, values_.tickHeight ? QSizePolicy::Fixed : QSizePolicy::Expanding);
}

void WidgetSegmentedScale::setValues(WidgetSegmentedScaleValues values) {
    values_ = std::move(values);
    updateGeometry();
    update();
}

QSize WidgetSegmentedScale::sizeHint() const {
    double height = values_.tickHeight.value_or(8);
    if (values_.showsAnnotations) height += kRowSpacing + values_.labelHeight;
    return QSize(120, static_cast<int>(std::ceil(height)));
}

WidgetSegmentedScale::Layout WidgetSegmentedScale::layout(double width, int extendedSegmentsPerSide) {
    Layout result;
    result.base = width >= 96 ? 25 : 15;
    result.spacing = (width / result.base) * 0.5;
    result.segmentWidth = (width - result.spacing * (result.base - 1)) / result.base;
    const int extended = qMax(0, extendedSegmentsPerSide);
    result.total = result.base + 2 * extended;
    const double start = -(result.segmentWidth + result.spacing) * extended;
    result.segmentX.reserve(static_cast<std::size_t>(result.total));
    for (int i = 0; i < result.total; ++i)
        result.segmentX.push_back(start + i * (result.segmentWidth + result.spacing));
    return result;
}

double WidgetSegmentedScale::clampedProgress(double progress) {
    if (!std::isfinite(progress) || progress <= 0) return 0;
    return progress > 1 ? 1 : progress;
}

double WidgetSegmentedScale::segmentFill(int index, double clampedProgress, int total) {
    const double fill = clampedProgress * total - index;
    return fill < 0 ? 0 : (fill > 1 ? 1 : fill);
}

bool WidgetSegmentedScale::isIncluded(int index, double clampedProgress, std::optional<double> includedProgress,
                                      int total) {
    if (!includedProgress || !std::isfinite(*includedProgress)) return false;
    const double bound = clampedProgress == 0 ? 0 : std::min(clampedProgress, std::max(0.0, *includedProgress));
    return index + 0.5 < bound * total;
}

void WidgetSegmentedScale::paintSegments(QPainter& painter, const QRectF& row,
                                         const WidgetSegmentedScaleValues& values) {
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
        painter.setOpacity(1);
        painter.setBrush(track);
        painter.drawRoundedRect(segment, kCornerRadius, kCornerRadius);
        const double fill = segmentFill(i, p, geometry.total);
        if (fill <= 0) continue;
        QColor color = isIncluded(i, p, values.includedProgress, geometry.total) && values.includedTint
                           ? *values.includedTint
                           : values.tint;
        color.setAlphaF(color.alphaF() * 0.72f);
        painter.setOpacity(fill);
        painter.setBrush(color);
        painter.drawRoundedRect(segment, kCornerRadius, kCornerRadius);
    }
    painter.restore();
}

void WidgetSegmentedScale::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const double labels = values_.showsAnnotations ? kRowSpacing + values_.labelHeight : 0;
    const double available = qMax(0.0, height() - labels);
    const double rowHeight = values_.tickHeight ? qMin(*values_.tickHeight, available) : available;
    const double top = (available - rowHeight) / 2;
    paintSegments(painter, QRectF(0, top, width(), rowHeight), values_);
    if (!values_.showsAnnotations) return;
    QColor color = values_.secondary;
    color.setAlphaF(color.alphaF() * static_cast<float>(values_.labelOpacity));
    if (values_.backdrop) color = Theme::withContrast(color, *values_.backdrop, 4.5);
    painter.setPen(color);
    painter.setFont(values_.labelFont);
    const QRectF labelRow(0, available + kRowSpacing, width(), values_.labelHeight);
    painter.drawText(labelRow, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("0"));
    painter.drawText(labelRow, Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("50"));
    painter.drawText(labelRow, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("100"));
}

}  // namespace tallimo
