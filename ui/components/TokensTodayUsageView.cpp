/*
 * Paints a card of today's token use: totals in a left column, and a rounded panel on the right
 * with up to three rows, by source or by model. The constructor turns the profile into ready-made
 * texts and fractions, and paintEvent() only measures and places them. The left column's width is
 * settled first, the panel takes what remains, and fittingRows() then decides how many rows its
 * height allows. The row constants used there repeat the vertical steps of paintEvent(), so the
 * two have to change together. A second widget paints the card's background.
 */
#include "ui/components/TokensTodayUsageView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

#include "core/platform/Localization.h"
#include "ui/components/Fonts.h"
#include "ui/components/QtText.h"

namespace tallimo {
namespace {

QColor white(double a) { return QColor::fromRgbF(1, 1, 1, float(a)); }
QColor black(double a) { return QColor::fromRgbF(0, 0, 0, float(a)); }
QFont cardFont(int size, QFont::Weight weight = QFont::Normal, bool tabular = false) {
    QFont f = Fonts::exact(size, weight);
    // Fixes the size in pixels, because text() scales by pixelSize(), which is -1 for a font sized
    // in points.
    f.setPixelSize(size);
    return tabular ? Fonts::monospacedDigits(f) : f;
}
QFont mono(int size, QFont::Weight weight = QFont::Normal) {
    QFont f(QStringLiteral("monospace"));
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(size);
    f.setWeight(weight);
    return f;
}

// One-line text shrunk down to `minimumScale` and then elided (at its end or in its middle).
void text(QPainter& p, const QString& s, QFont f, const QColor& color, const QRectF& box, Qt::Alignment align,
          double minimumScale = 1, Qt::TextElideMode elide = Qt::ElideRight) {
    const double natural = QFontMetricsF(f).horizontalAdvance(s);
    // Shrinks by the ratio of box to text, but not below `minimumScale`. At 34 px and a minimum of
    // 0.6, text 200 wide in a box of 160 gets 27 px; in a box of 100 it stops at 20 px and is
    // elided below.
    if (natural > box.width() && minimumScale < 1 && f.pixelSize() > 0)
        f.setPixelSize(std::max(1, int(std::floor(f.pixelSize() * std::max(minimumScale, box.width() / natural)))));
    p.setFont(f);
    p.setPen(color);
    p.drawText(box, int(align | Qt::AlignVCenter), QFontMetricsF(f).elidedText(s, elide, box.width()));
}

double lineHeight(const QFont& f) { return std::ceil(QFontMetricsF(f).height()); }

// Name line, gap, model line, gap and bar: 35 in all. The gap of 12 between rows is counted
// separately.
constexpr double kSourceRowHeight = 15 + 2 + 13 + 2 + 3;
// Name line, gap, and one line shared by bar and cost: 31 in all.
constexpr double kModelRowHeight = 15 + 3 + 13;
constexpr double kOverflowHeight = 13;

}  // namespace

QColor TokensTodayStyle::primaryText() const { return dark ? white(0.95) : black(0.88); }
// Captions are small text: 4.5:1 or more on the card's lightest (dark) or darkest (light) shade.
QColor TokensTodayStyle::secondaryText() const { return dark ? white(0.55) : black(0.60); }
QColor TokensTodayStyle::tertiaryText() const { return dark ? white(0.60) : black(0.55); }
QColor TokensTodayStyle::barTrack() const { return dark ? white(0.09) : black(0.08); }
QColor TokensTodayStyle::barFill() const { return dark ? white(0.40) : black(0.30); }
QColor TokensTodayStyle::panelFill() const { return dark ? white(0.055) : white(0.75); }
QColor TokensTodayStyle::panelShadow() const { return dark ? black(0.35) : black(0.06); }

// Fades along the rectangle it is given. paintEvent() passes the whole track, so a fill of half
// its length ends halfway through the fade, not at its faintest point: on the light side at about
// 0.73 opacity, between 0.88 and 0.57.
QLinearGradient TokensTodayStyle::leadingBarGradient(const QRectF& bar) const {
    QLinearGradient g(bar.topLeft(), bar.topRight());
    const QColor start = primaryText();
    QColor end = start;
    end.setAlphaF(start.alphaF() * 0.65f);
    g.setColorAt(0, start);
    g.setColorAt(1, end);
    return g;
}

// The dark side runs from white to fainter white by the given opacities. The light side starts at
// solid white and ends in faint black, so only its bottom value is a parameter.
QLinearGradient TokensTodayStyle::edgeGradient(const QRectF& rect, double darkTop, double darkBottom,
                                               double lightBottom) const {
    QLinearGradient g(rect.topLeft(), rect.bottomLeft());
    g.setColorAt(0, dark ? white(darkTop) : white(1));
    g.setColorAt(1, dark ? white(darkBottom) : black(lightBottom));
    return g;
}

TokensTodayUsageView::TokensTodayUsageView(const TokensProfile& profile, Date date, TokensTodayStyle style,
                                           const std::string& locale, const std::string& timeZone, QWidget* parent)
    : QWidget(parent), model_(TokensTodayCardModel::make(profile, date, locale, timeZone)), style_(style) {
    setAccessibleName(QString::fromStdString(localized("Tokens today")));
    setAccessibleDescription(qs(model_.totalTokens));
}

double TokensTodayUsageView::barFillWidth(double width, double fraction) {
    // NaN needs its own test, since std::clamp and std::max would both let it through. The minimum
    // of 3 equals the bar's height, so even a zero share shows as a round dot: of 200, a fraction
    // of 0.25 fills 50 and 0.005 fills 3.
    const double f = std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
    return std::max(width * f, 3.0);
}

int TokensTodayUsageView::fittingRows(double height, int count, bool breakdown) {
    if (count <= 0) return 0;
    const double row = breakdown ? kModelRowHeight : kSourceRowHeight;
    const double header = breakdown ? 14 + 10 : 0;
    // Tries the largest number first and reserves room for the overflow line only when rows are
    // left out. With 5 sources and a height of 110, three rows need 105 + 24 + 25 = 154, two need
    // 70 + 12 + 25 = 107, so two are shown. With just 2 sources, 82 is enough for both.
    for (int k = std::min(count, 3); k >= 1; --k) {
        double needed = header + k * row + (k - 1) * 12;
        if (k < count) needed += 12 + kOverflowHeight;
        if (needed <= height) return k;
    }
    // Even when nothing fits, one row is shown rather than an empty panel.
    return 1;
}

double TokensTodayUsageView::leftColumnWidth() const {
    // Fonts here must match those paintEvent() draws with, or the column no longer fits its text.
    const double tokens = QFontMetricsF(cardFont(34, QFont::Medium, true)).horizontalAdvance(qs(model_.totalTokens));
    const double cost = QFontMetricsF(cardFont(20, QFont::Medium, true)).horizontalAdvance(qs(model_.totalCost));
    const double caption = QFontMetricsF(cardFont(11)).horizontalAdvance(qs(localized("Tokens today")));
    double update = 0;
    if (model_.updatedLine) update = QFontMetricsF(cardFont(10)).horizontalAdvance(qs(*model_.updatedLine));
    // The extra pixel keeps rounding from shrinking text that fits. The cap leaves room for the
    // panel: in a widget 300 wide, a total 200 wide gets a column of 165, and text() reduces it
    // from 34 to 28 px.
    return std::min(std::ceil(std::max({tokens, cost, caption, update})) + 1, width() * 0.55);
}

QRectF TokensTodayUsageView::panelRect() const {
    const double left = leftColumnWidth() + 12;
    return QRectF(left, 0, std::max(0.0, width() - left), height());
}

void TokensTodayUsageView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const TokensTodayStyle& s = style_;
    const double columnWidth = leftColumnWidth();

    // Left column: tokens at the top, cost and the update line at the bottom.
    const QFont big = cardFont(34, QFont::Medium, true);
    text(p, qs(model_.totalTokens), big, s.primaryText(), QRectF(0, 0, columnWidth, lineHeight(big)), Qt::AlignLeft,
         0.6);
    const QFont caption = cardFont(11);
    text(p, qs(localized("Tokens today")), caption, s.secondaryText(),
         QRectF(0, lineHeight(big) + 1, columnWidth, lineHeight(caption)), Qt::AlignLeft);
    // From here the column is stacked upwards from the bottom edge, so without an update line the
    // cost moves down into its place.
    double bottom = height();
    if (model_.updatedLine) {
        const QFont f = cardFont(10);
        bottom -= lineHeight(f);
        text(p, qs(*model_.updatedLine), f, s.secondaryText(), QRectF(0, bottom, columnWidth, lineHeight(f)),
             Qt::AlignLeft, 0.8);
        bottom -= 5;
    }
    bottom -= lineHeight(caption);
    text(p, qs(localized("Cost")), caption, s.secondaryText(), QRectF(0, bottom, columnWidth, lineHeight(caption)),
         Qt::AlignLeft);
    const QFont costFont = cardFont(20, QFont::Medium, true);
    bottom -= 1 + lineHeight(costFont);
    text(p, qs(model_.totalCost), costFont, s.primaryText(), QRectF(0, bottom, columnWidth, lineHeight(costFont)),
         Qt::AlignLeft, 0.6);

    // Right panel.
    const QRectF panel = panelRect().adjusted(0, 0, 0, -3);
    // The left column is already painted; a very narrow widget simply goes without the panel.
    if (panel.width() <= 0) return;
    QPainterPath shape;
    shape.addRoundedRect(panel, 14, 14);
    // Three nested shapes with a third of the opacity each: they add up where they overlap and
    // thin out towards the edge. After the shift, each top edge lies 5 - i below the panel's, so
    // nothing shows above it.
    for (int i = 3; i >= 1; --i) {  // a soft shadow, 3 points down
        QPainterPath shadow;
        shadow.addRoundedRect(panel.translated(0, 3).adjusted(-i, -i + 2, i, i), 14 + i, 14 + i);
        QColor c = s.panelShadow();
        c.setAlphaF(c.alphaF() / 3);
        p.fillPath(shadow, c);
    }
    p.fillPath(shape, s.panelFill());
    p.setPen(QPen(QBrush(s.edgeGradient(panel, 0.12, 0.02, 0.05)), 0.75));
    p.setBrush(Qt::NoBrush);
    QPainterPath border;
    // Inset by half the pen's width, so the stroke stays within the panel's edge.
    border.addRoundedRect(panel.adjusted(0.375, 0.375, -0.375, -0.375), 14, 14);
    p.drawPath(border);

    const QRectF inner = panel.adjusted(10, 10, -10, -10);
    if (model_.panel == TokensTodayCardModel::Panel::empty) {
        text(p, qs(localized("Nothing recorded today yet.")), cardFont(12), s.tertiaryText(), inner, Qt::AlignLeft);
        return;
    }
    const bool breakdown = model_.panel == TokensTodayCardModel::Panel::models;
    const int count = int(model_.rows.size());
    // Not more than `count`, which keeps the index into the rows valid in the loop below.
    const int shown = fittingRows(inner.height(), count, breakdown);
    double y = inner.top();
    if (breakdown) {
        text(p, qs(model_.header), cardFont(11, QFont::DemiBold), s.tertiaryText(),
             QRectF(inner.left(), y, inner.width(), 14), Qt::AlignLeft);
        y += 14 + 10;
    }
    const auto bar = [&](const QRectF& r, double fraction, bool leading) {
        // The pen still holds the colour of the last text or border, and would outline the bar.
        p.setPen(Qt::NoPen);
        p.setBrush(s.barTrack());
        p.drawRoundedRect(r, 1.5, 1.5);
        const QRectF fill(r.left(), r.top(), barFillWidth(r.width(), fraction), r.height());
        if (leading)
            p.setBrush(QBrush(s.leadingBarGradient(r)));
        else
            p.setBrush(s.barFill());
        p.drawRoundedRect(fill, 1.5, 1.5);
    };
    for (int i = 0; i < shown; ++i) {
        const auto& row = model_.rows[size_t(i)];
        const QFont countFont = cardFont(12, QFont::Medium, true);
        // Numbers are measured first and keep their full width; the name gets the rest and is
        // elided if needed. The extra pixel guards against rounding.
        const double countWidth = QFontMetricsF(countFont).horizontalAdvance(qs(row.tokens)) + 1;
        const QFont costSmall = cardFont(10, QFont::Normal, true);
        const double costWidth = QFontMetricsF(costSmall).horizontalAdvance(qs(row.cost)) + 1;
        if (!breakdown) {
            text(p, qs(row.name), cardFont(12, QFont::DemiBold), s.primaryText(),
                 QRectF(inner.left(), y, inner.width() - countWidth - 10, 15), Qt::AlignLeft);
            text(p, qs(row.tokens), countFont, s.primaryText(), QRectF(inner.right() - countWidth, y, countWidth, 15),
                 Qt::AlignRight);
            y += 15 + 2;
            double x = inner.left();
            QString badge;
            if (row.moreModels > 0) badge = QStringLiteral("+") + QString::number(row.moreModels);
            const double badgeWidth =
                badge.isEmpty() ? 0 : QFontMetricsF(cardFont(10, QFont::Medium)).horizontalAdvance(badge) + 1;
            // The model name gets what cost and badge leave over: of 200, with a cost of 40 and a
            // badge of 18, that is 200 - 40 - 4 - 22 = 134.
            const double modelWidth =
                std::max(0.0, inner.width() - costWidth - 4 - (badgeWidth > 0 ? badgeWidth + 4 : 0));
            text(p, qs(row.firstModel), mono(10), s.tertiaryText(), QRectF(x, y, modelWidth, 13), Qt::AlignLeft, 1,
                 Qt::ElideMiddle);
            // The badge follows the end of the name as drawn: 94 from the left after a name 90
            // wide, 138 after one cut to 134.
            x += std::min(modelWidth, QFontMetricsF(mono(10)).horizontalAdvance(qs(row.firstModel))) + 4;
            if (!badge.isEmpty())
                text(p, badge, cardFont(10, QFont::Medium), s.secondaryText(), QRectF(x, y, badgeWidth, 13),
                     Qt::AlignLeft);
            text(p, qs(row.cost), costSmall, s.tertiaryText(), QRectF(inner.right() - costWidth, y, costWidth, 13),
                 Qt::AlignRight);
            y += 13 + 2;
            bar(QRectF(inner.left(), y, inner.width(), 3), row.fraction, i == 0);
            y += 3 + 12;
        } else {
            text(p, qs(row.name), mono(11, QFont::Medium), s.primaryText(),
                 QRectF(inner.left(), y, inner.width() - countWidth - 10, 15), Qt::AlignLeft, 1, Qt::ElideMiddle);
            text(p, qs(row.tokens), countFont, s.primaryText(), QRectF(inner.right() - countWidth, y, countWidth, 15),
                 Qt::AlignRight);
            y += 15 + 3;
            // Five pixels down centres the bar of 3 in the 13-pixel line it shares with the cost.
            bar(QRectF(inner.left(), y + 5, inner.width() - costWidth - 8, 3), row.fraction, i == 0);
            text(p, qs(row.cost), costSmall, s.tertiaryText(), QRectF(inner.right() - costWidth, y, costWidth, 13),
                 Qt::AlignRight);
            y += 13 + 12;
        }
    }
    // `y` already includes the gap after the last row, matching the 12 + 13 that fittingRows()
    // sets aside.
    if (auto overflow = TokensTodayCardModel::overflowText(count, shown))
        text(p, qs(*overflow), cardFont(10), s.secondaryText(), QRectF(inner.left(), y, inner.width(), kOverflowHeight),
             Qt::AlignLeft);
}

TokensTodayBackground::TokensTodayBackground(TokensTodayStyle style, QWidget* parent)
    : QWidget(parent), style_(style) {}

void TokensTodayBackground::paint(QPainter& p, const QRectF& rect, const TokensTodayStyle& s, double cornerRadius) {
    // Saved and restored because this also paints with a caller's painter, whose clip, pen and
    // brush must come back unchanged.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(rect, cornerRadius, cornerRadius);
    p.setClipPath(outline);
    const float grey = s.dark ? 0.105f : 0.955f;
    p.fillRect(rect, QColor::fromRgbF(grey, grey, grey));
    // Beyond 220 pixels from the top right corner the last stop carries on, and being fully
    // transparent it leaves the grey as it is.
    QRadialGradient glow(rect.topRight(), 220);
    glow.setColorAt(0, white(s.dark ? 0.11 : 0.95));
    glow.setColorAt(1, white(0));
    p.fillRect(rect, glow);
    // Starts at the centre, so the upper half stays unshaded and the darkening grows towards the
    // bottom edge.
    QLinearGradient shade(QPointF(rect.center().x(), rect.center().y()), QPointF(rect.center().x(), rect.bottom()));
    shade.setColorAt(0, black(0));
    shade.setColorAt(1, black(s.dark ? 0.28 : 0.05));
    p.fillRect(rect, shade);
    p.setClipping(false);
    QPainterPath border;
    // Drawn last, over the fills, and inset by half of the one-pixel pen so the line stays inside
    // `rect`.
    border.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    p.setPen(QPen(QBrush(s.edgeGradient(rect, 0.16, 0.03, 0.06)), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(border);
    p.restore();
}

void TokensTodayBackground::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, rect(), style_, 22);
}

}  // namespace tallimo
