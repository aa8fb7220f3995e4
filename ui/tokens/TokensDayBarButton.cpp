/*
 * Paints a fixed-size day button with a bar rising from a common base line and an initial beneath
 * it. sizeHint and paintEvent stack the same constants from top to bottom, so a change to one
 * needs the same change in the other. Selection comes from the bar data given at construction, not
 * from the button's checked state.
 */
#include "ui/tokens/TokensDayBarButton.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "ui/components/FocusRing.h"
#include "ui/components/Fonts.h"

namespace tallimo {

namespace {
constexpr int kBarWidth = 14;
// Room round the bar and its initial for the focus ring.
constexpr int kRoom = FocusRing::kRoom + 1;
constexpr int kWidth = kBarWidth + 2 * kRoom;
constexpr int kGap = 6;
constexpr double kCornerRadius = 3;
}  // namespace

TokensDayBarButton::TokensDayBarButton(const ViewEnvironment& env, TokensTodaySectionModel::Bar bar, QString initial,
                                       QWidget* parent)
    : QAbstractButton(parent), env_(env), bar_(std::move(bar)), initial_(std::move(initial)) {
    setObjectName(QStringLiteral("dayBar"));
    setEnabled(bar_.enabled);
    setCheckable(false);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the button, but a mouse click does not move the focus to it.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont TokensDayBarButton::initialFont() const {
    // Measuring and painting both take the font from here, so the reserved text height fits the
    // weight drawn.
    return Fonts::system(10, bar_.selected ? QFont::DemiBold : QFont::Normal);
}

QSize TokensDayBarButton::sizeHint() const {
    return {kWidth, kRoom + static_cast<int>(TokensTodaySectionModel::kBarAreaHeight) + kGap +
                        QFontMetrics(initialFont()).height() + kRoom};
}

void TokensDayBarButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double area = kRoom + TokensTodaySectionModel::kBarAreaHeight;
    QColor fill = env_.color(ThemeColor::primaryText);
    // Scales the theme colour's own alpha: an opaque colour ends at 0.14, a half-transparent one
    // at 0.07.
    if (!bar_.selected) fill.setAlphaF(fill.alphaF() * 0.14);
    // The top edge is the base line minus the bar's height, so bars of different heights share one
    // bottom edge.
    const QRectF barRect((width() - kBarWidth) / 2.0, area - bar_.height, kBarWidth, bar_.height);
    QPainterPath shape;
    shape.addRoundedRect(barRect, kCornerRadius, kCornerRadius);
    painter.fillPath(shape, fill);
    painter.setFont(initialFont());
    painter.setPen(env_.color(bar_.selected ? ThemeColor::primaryText : ThemeColor::secondaryText));
    painter.drawText(QRectF(0, area + kGap, width(), height() - area - kGap - kRoom), Qt::AlignHCenter | Qt::AlignTop,
                     initial_);
    FocusRing::paint(painter, *this, QRectF(rect()), 5, env_.theme());
}

}  // namespace tallimo
