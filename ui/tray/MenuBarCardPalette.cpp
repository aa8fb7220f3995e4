/*
 * Gives the token cards their colours, figure font, labels and rule. Colours are worked out on
 * each call from the appearance passed in, so a caller that stores one keeps the old look until it
 * asks again; the label makers that take an environment hand that job to setTextColor instead.
 */
#include "ui/tray/MenuBarCardPalette.h"

#include <QLabel>
#include <QPainter>

#include "ui/components/Fonts.h"
#include "ui/components/QtText.h"
#include "ui/components/ThemeFollow.h"

namespace tallimo {

namespace {
QColor pick(ThemeAppearance appearance, QRgb light, QRgb dark) {
    // fromRgb ignores the alpha byte, so the six-digit values come out opaque: ink in a dark
    // appearance is 0xF2F4F3, with no FF needed in front.
    return QColor::fromRgb(appearance.dark ? dark : light);
}
}  // namespace

QColor MenuBarCardPalette::ink(ThemeAppearance a) { return pick(a, 0x292D30, 0xF2F4F3); }
QColor MenuBarCardPalette::accent(ThemeAppearance a) { return pick(a, 0x07836B, 0x58DDB9); }
QColor MenuBarCardPalette::secondary(ThemeAppearance a) { return pick(a, 0x686974, 0xB4B9C7); }
QColor MenuBarCardPalette::rule(ThemeAppearance a) { return pick(a, 0xDFE3E1, 0x39413E); }
QColor MenuBarCardPalette::fill(ThemeAppearance a) { return pick(a, 0xE9EDEB, 0x303833); }

QFont MenuBarCardPalette::figureFont() { return Fonts::monospacedDigits(Fonts::system(13, QFont::Medium)); }

MenuBarUsageRule::MenuBarUsageRule(const ViewEnvironment& env, QWidget* parent) : QWidget(parent), env_(env) {
    setObjectName(QStringLiteral("usageRule"));
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName({});
}

void MenuBarUsageRule::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), MenuBarCardPalette::rule(env_.theme()));
}

QLabel* menuBarCardLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Text that looks like markup is shown just as it is written.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    setTextColor(label, color);
    return label;
}

RollingNumberLabel* menuBarCardFigure(const QFont& font, const QColor& color, QWidget* parent) {
    auto* figure = new RollingNumberLabel(parent);
    figure->setTextFormat(Qt::PlainText);
    figure->setFont(font);
    setTextColor(figure, color);
    return figure;
}

QLabel* menuBarCardLabel(const QString& text, const QFont& font, const ViewEnvironment& env, LookColor color,
                         QWidget* parent) {
    // The invalid QColor merely fills the argument; the colour that counts is set on the next line
    // and follows the look.
    auto* label = menuBarCardLabel(text, font, QColor(), parent);
    setTextColor(label, env, std::move(color));
    return label;
}

RollingNumberLabel* menuBarCardFigure(const QFont& font, const ViewEnvironment& env, LookColor color, QWidget* parent) {
    auto* figure = menuBarCardFigure(font, QColor(), parent);
    setTextColor(figure, env, std::move(color));
    return figure;
}

}  // namespace tallimo
