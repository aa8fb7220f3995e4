/*
 * Paints the whole widget by hand from back to front: leather, the two cards, the pocket over
 * their lower parts, then the total and, in the small family, the name. The constructor keeps what
 * painting needs, the first item's balance and name plus the environment, and paintEvent derives
 * each position anew from the current size. Amounts go through amountText, and text drawn in a box
 * through drawFitted.
 */
#include "widget/views/small/DeepSeekUsageWidgetView.h"

#include <QPainter>

#include <algorithm>

#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetText.h"
#include "widget/views/small/DeepSeekWalletLeather.h"

namespace tallimo {
namespace {

QColor grey(double white, double alpha = 1) {
    return QColor::fromRgbF(float(white), float(white), float(white), float(alpha));
}

// Draws `text` in a row, fitted to `width` on one line; returns nothing.
void drawFitted(QPainter& painter, const QString& text, QFont font, const QColor& color, const QRectF& box,
                Qt::Alignment alignment, double minimumScale) {
    font = WidgetText::fitted(text, font, box.width(), minimumScale);
    painter.setFont(font);
    painter.setPen(color);
    // Eliding catches text that is still too wide after the fitting.
    const QFontMetricsF metrics(font);
    painter.drawText(box, int(alignment), metrics.elidedText(text, Qt::ElideRight, box.width()));
}

// Draws the path three times with a third of the colour's alpha. Pen widths grow to twice the
// radius, half of which lies outside the path, so the passes overlap near the edge and thin out
// away from it. With alpha 0.12 each pass has 0.04, and the outermost band gets just one of them.
void softShadow(QPainter& painter, const QPainterPath& path, const QColor& color, double radius, double dy) {
    // A few widening strokes of a translucent colour: a small, stable blur.
    painter.save();
    painter.translate(0, dy);
    QColor c = color;
    const int steps = 3;
    c.setAlphaF(float(color.alphaF() / steps));
    for (int i = 1; i <= steps; ++i) {
        painter.setPen(QPen(c, radius * 2 * i / steps));
        painter.setBrush(c);
        painter.drawPath(path);
    }
    painter.restore();
}

}  // namespace

DeepSeekUsageWidgetView::DeepSeekUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment,
                                                 QWidget* parent)
    : QWidget(parent), environment_(environment) {
    // Just the first item is shown. With no items balance_ stays empty, so the amounts become
    // dashes and the name falls back to the service's.
    if (!entry.items.empty()) {
        balance_ = entry.items.front().snapshot.deepSeekBalance;
        name_ = WidgetStyle::text(entry.items.front().name);
    } else {
        name_ = QStringLiteral("DeepSeek");
    }
    setAccessibleName(name_);
}

// pick is a plain function pointer, so a lambda passed here can't capture. It is called only when
// a balance exists.
QString DeepSeekUsageWidgetView::amountText(const std::optional<DeepSeekBalance>& balance,
                                            double (*pick)(const DeepSeekBalance&), const std::string& locale) {
    if (!balance) return QStringLiteral("\u2014");
    return WidgetStyle::text(formatCurrency(pick(*balance), balance->currency, locale, 2, 2));
}

void DeepSeekUsageWidgetView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    const double w = area.width(), h = area.height();
    // The shorter edge scales fonts, margins and card heights, so a wide widget keeps the
    // proportions of a square one; card offsets and the pocket's lip follow the height instead.
    const double side = std::min(w, h);
    const bool dark = environment_.colorScheme == WidgetRenderColorScheme::dark;
    const bool small = environment_.family == WidgetFamily::systemSmall;
    // Each amount reads in the language of the word it goes with.
    const std::string& locale = environment_.locale;

    DeepSeekWalletLeather::paint(painter, area, dark);

    struct Card {
        const char* label;
        QString amount;
        QColor fill;
        QColor text;
        double offset;
    };
    // Order matters: the second card is painted over the first. At 200 by 200 the first spans 14
    // to 106 from the top and the second 58 to 150; the first's text row, 26 to 46, stays visible,
    // and so does the second's, 70 to 90, above the pocket's tab at about 98.
    const Card cards[] = {
        {"Granted",
         amountText(
             balance_, [](const DeepSeekBalance& b) { return b.granted.toDouble(); }, textLocale("Granted", locale)),
         // Deep enough that its white texts read at 4.5:1 over the whole of its gradient.
         QColor::fromRgbF(0.33f, 0.36f, 0.80f), Qt::white, 0.07 * h},
        {"Topped",
         amountText(
             balance_, [](const DeepSeekBalance& b) { return b.toppedUp.toDouble(); }, textLocale("Topped", locale)),
         grey(dark ? 0.92 : 1.0), grey(0.12), 0.29 * h},
    };
    for (const Card& card : cards) {
        const QRectF box(0.05 * side, card.offset, w - 0.1 * side, 0.46 * side);
        QPainterPath shape;
        shape.addRoundedRect(box, 0.075 * side, 0.075 * side);
        softShadow(painter, shape, grey(0, dark ? 0.12 : 0.08), 0.012 * side, -0.004 * side);
        QLinearGradient fill(box.topLeft(), box.bottomLeft());
        fill.setColorAt(0, card.fill.lighter(106));
        fill.setColorAt(1, card.fill.darker(104));
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawPath(shape);
        const QRectF row = box.adjusted(0.045 * side, 0.06 * side, -0.045 * side, 0);
        const QFont labelFont = WidgetStyle::font(0.074 * side, QFont::Medium);
        const QFont amountFont = WidgetStyle::monospacedDigits(WidgetStyle::font(0.08 * side, QFont::DemiBold));
        double x = row.left();
        // Outside the small family each card carries the mark, and its label starts 0.1 side
        // further right; the small one shows mark and name on the pocket instead.
        if (!small) {
            WidgetStyle::paintServiceMark(painter, QRectF(x, row.top(), 0.08 * side, 0.08 * side),
                                          UsageProvider::deepseek, card.text, card.fill, dark, false);
            x += 0.1 * side;
        }
        const QString label = WidgetStyle::title(card.label);
        // The label may take at most half the row, so a long one can't squeeze out the amount. The
        // extra unit is slack for rounding.
        const double labelWidth = std::min(QFontMetricsF(labelFont).horizontalAdvance(label) + 1, row.width() * 0.5);
        drawFitted(painter, label, labelFont, card.text, QRectF(x, row.top(), labelWidth, 0.1 * side),
                   Qt::AlignLeft | Qt::AlignTop, 0.55);
        drawFitted(
            painter, card.amount, amountFont, card.text,
            QRectF(x + labelWidth + 0.025 * side, row.top(), row.right() - x - labelWidth - 0.025 * side, 0.1 * side),
            Qt::AlignRight | Qt::AlignTop, 0.55);
    }

    // The pocket: the same leather, lightened or darkened, in front of the cards.
    const QPainterPath pocket = DeepSeekWalletLeather::pocket(area);
    softShadow(painter, pocket, grey(0, dark ? 0.32 : 0.12), 0.012 * side, -0.004 * side);
    painter.save();
    // Painting the full area again under a clip keeps the pocket's grain and gradient aligned with
    // the leather behind; the restore below lifts the clip before the text is drawn.
    painter.setClipPath(pocket);
    DeepSeekWalletLeather::paint(painter, area, dark);
    painter.fillRect(area, dark ? grey(0, 0.2) : grey(1, 0.16));
    painter.restore();

    // The total, bottom-leading.
    const QString total = amountText(
        balance_, [](const DeepSeekBalance& b) { return b.total.toDouble(); }, textLocale("Total balance", locale));
    QFont totalFont =
        WidgetStyle::monospacedDigits(WidgetStyle::font(0.135 * side, small ? QFont::Black : QFont::Bold));
    totalFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.004 * side);
    const double left = 0.095 * side;
    const double width = w - 2 * left;
    const double totalHeight = QFontMetricsF(totalFont).height();
    // The texts stack upward from here: the total's box ends at this line and the caption sits
    // 0.013 side above that box. For a 200 by 200 widget the line is at 181.2.
    const double bottom = h - 0.094 * side;
    drawFitted(painter, total, totalFont, dark ? grey(1.0) : grey(0.13),
               QRectF(left, bottom - totalHeight, width, totalHeight), Qt::AlignLeft | Qt::AlignBottom, 0.45);
    const QFont captionFont = WidgetStyle::font(0.055 * side);
    const double captionHeight = QFontMetricsF(captionFont).height();
    // Dark enough for the pocket's grain, which lightens or darkens what is behind it here and there.
    drawFitted(painter, WidgetStyle::title("Total balance"), captionFont, dark ? grey(0.66) : grey(0.34),
               QRectF(left, bottom - totalHeight - 0.013 * side - captionHeight, width, captionHeight),
               Qt::AlignLeft | Qt::AlignBottom, 0.7);

    if (small) {
        // The name embossed on the pocket's raised tab.
        const QFont nameFont = WidgetStyle::font(0.055 * side, QFont::Medium);
        const double icon = 0.065 * side;
        // The tab's flat top runs from 0.245 to 0.745 of the width. A centred row of at most 0.48
        // spans 0.26 to 0.74, so mark, gap and name stay on it.
        const double maxWidth = 0.48 * w;
        const QFont fitted = WidgetText::fitted(name_, nameFont, maxWidth - icon - 0.02 * side, 0.7);
        const double textWidth =
            std::min(QFontMetricsF(fitted).horizontalAdvance(name_), maxWidth - icon - 0.02 * side);
        const double rowWidth = icon + 0.02 * side + textWidth;
        const double top = 0.52 * h;
        const double x = (w - rowWidth) / 2;
        // The ink reads at 4.5:1 on the pocket; the press's shade and light around it are shapes, drawn
        // first.
        const QColor ink = dark ? grey(0.54) : grey(0.34);
        const QRectF nameBox(x + icon + 0.02 * side, top, textWidth + 1, icon);
        const QFontMetricsF nameMetrics(fitted);
        const QString shown = nameMetrics.elidedText(name_, Qt::ElideRight, nameBox.width());
        // This is the baseline that vertical centring gives, so the shade and light line up with
        // the ink text drawn last. With ascent 9 and descent 3 it lies 3 below the centre.
        const QPointF baseline(nameBox.left(),
                               nameBox.center().y() + (nameMetrics.ascent() - nameMetrics.descent()) / 2);
        QPainterPath letters;
        letters.addText(baseline, fitted, shown);
        // The dark copy is shifted up and the light one down; the ink then covers their middle and
        // leaves thin edges that look pressed in.
        for (const auto& [color, dy] : {std::pair{grey(0, dark ? 0.85 : 0.3), -0.003 * side},
                                        std::pair{grey(1, dark ? 0.22 : 0.85), 0.004 * side}}) {
            WidgetStyle::paintServiceMark(painter, QRectF(x, top + dy, icon, icon), UsageProvider::deepseek, color,
                                          Qt::transparent, dark, false);
            painter.fillPath(letters.translated(0, dy), color);
        }
        WidgetStyle::paintServiceMark(painter, QRectF(x, top, icon, icon), UsageProvider::deepseek, ink,
                                      Qt::transparent, dark, false);
        drawFitted(painter, name_, fitted, ink, nameBox, Qt::AlignLeft | Qt::AlignVCenter, 1.0);
    }
}

}  // namespace tallimo
