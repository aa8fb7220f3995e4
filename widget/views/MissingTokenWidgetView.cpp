/*
 * Shows one bold, centred sentence over a flat background with a faint circle in the upper
 * trailing corner. The constructor derives two colours from the dark flag and gives the label the
 * sentence twice, as its text and as the `fullText` property. Each resize refits the label from
 * that property, while paintEvent draws the background and circle beneath it.
 */
#include "widget/views/MissingTokenWidgetView.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "core/platform/Localization.h"

namespace tallimo {

namespace {

constexpr int kCircleDiameter = 112;
constexpr int kCircleTrailingShift = 38;
constexpr int kCircleUpwardShift = 45;
constexpr int kTextPixelSize = 14;
constexpr double kMinimumTextScale = 0.72;

// Shrinks the label's font until its single line fits, down to the smallest allowed size; beyond
// that the text is elided.
class ShrinkingLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // Measures `fullText` rather than text(), which an earlier resize may have elided, so the
    // sentence can grow back when the widget widens. The loop runs from 14 down to 10.5, as the
    // limit is 14 * 0.72 = 10.08, and truncation to whole pixels makes 10 the smallest font tried.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        QFont font = this->font();
        const QString full = property("fullText").toString();
        for (double size = kTextPixelSize; size >= kTextPixelSize * kMinimumTextScale; size -= 0.5) {
            font.setPixelSize(static_cast<int>(size));
            if (QFontMetrics(font).horizontalAdvance(full) <= width()) break;
        }
        setFont(font);
        setText(QFontMetrics(font).elidedText(full, Qt::ElideRight, width()));
    }
};

}  // namespace

MissingTokenWidgetView::MissingTokenWidgetView(bool dark, QWidget* parent)
    : QWidget(parent),
      background_(dark ? QColor(28, 28, 30) : QColor(255, 255, 255)),
      foreground_(dark ? QColor(255, 255, 255) : QColor(28, 28, 30)) {
    setObjectName("missingToken");
    const QString text = QString::fromStdString(localized("Set up to show usage"));
    setAccessibleName(text);

    auto* label = new ShrinkingLabel(this);
    label->setObjectName("missingTokenText");
    label->setTextFormat(Qt::PlainText);
    // Must be set before the first resize, because the handler replaces the label's text with this
    // property and would otherwise blank it.
    label->setProperty("fullText", text);
    label->setText(text);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(kTextPixelSize);
    font.setBold(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, foreground_);
    label->setPalette(palette);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label);
}

void MissingTokenWidgetView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), background_);
    // The accent circle reaches over the top trailing corner, partly outside the widget.
    QColor accent = foreground_;
    accent.setAlphaF(0.12f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    const int right = layoutDirection() == Qt::RightToLeft ? kCircleDiameter : width();
    // At a width of 170 the circle starts at 170 - 112 + 38 = 96 and ends at 208, 38 past the
    // edge. Right to left it starts at -38 instead.
    const int x =
        layoutDirection() == Qt::RightToLeft ? -kCircleTrailingShift : right - kCircleDiameter + kCircleTrailingShift;
    painter.drawEllipse(QRect(x, -kCircleUpwardShift, kCircleDiameter, kCircleDiameter));
}

}  // namespace tallimo
