/*
 * Provides the shared pieces of the tokens page: label and figure factories, the card, the thin
 * rule, the section title, and the range picker with the header that holds it. The painted widgets
 * read their colours from the ViewEnvironment on each paint, so they hold no colours of their own
 * but need that object to outlive them. The picker is the one piece here with changing state: a
 * choice updates the selection, replaces the menu and is then signalled, and the header turns the
 * number back into a range.
 */
#include "ui/tokens/TokensProfileCard.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "core/platform/Localization.h"
#include "ui/components/FocusRing.h"
#include "ui/components/Fonts.h"
#include "ui/components/QtText.h"
#include "ui/components/RollingNumberLabel.h"
#include "ui/components/SymbolIcon.h"
#include "ui/components/ThemeFollow.h"

namespace tallimo {

QLabel* tokensLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    setTextColor(label, color);
    return label;
}

RollingNumberLabel* tokensFigure(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* figure = new RollingNumberLabel(parent);
    figure->setTextFormat(Qt::PlainText);
    figure->setText(text);
    figure->setFont(font);
    setTextColor(figure, color);
    return figure;
}

QLabel* tokensLabel(const QString& text, const QFont& font, const ViewEnvironment& env, LookColor color,
                    QWidget* parent) {
    // The plain version does the common set-up with an invalid colour; the next step then sets the
    // real one and ties it to the look. Text format and font are thus decided in one place.
    auto* label = tokensLabel(text, font, QColor(), parent);
    setTextColor(label, env, std::move(color));
    return label;
}

RollingNumberLabel* tokensFigure(const QString& text, const QFont& font, const ViewEnvironment& env, LookColor color,
                                 QWidget* parent) {
    auto* figure = tokensFigure(text, font, QColor(), parent);
    setTextColor(figure, env, std::move(color));
    return figure;
}

QString tokensAnalysisRangeTitle(TokensAnalysisRange range, const std::string& locale) {
    // The year reads as months, while the other ranges put their raw value straight into the text
    // as a number of days, so 30 reads "30 days". A new range whose raw value is not its length in
    // days needs its own case here.
    if (range == TokensAnalysisRange::year) return QString::fromStdString(localized("12 months", locale));
    return QString::fromStdString(localizedFormat("%lld days", {static_cast<std::int64_t>(rawValue(range))}, locale));
}

TokensProfileCard::TokensProfileCard(const ViewEnvironment& env, QWidget* content, int padding, QWidget* parent)
    : QWidget(parent), env_(env) {
    auto* layout = new QVBoxLayout(this);
    // Room for the shadow below the card.
    layout->setContentsMargins(padding, padding, padding, padding + 3);
    // The layout makes the card the content's parent, so the card owns it from here on.
    layout->addWidget(content);
}

void TokensProfileCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The bottom inset is 3 for the shadow plus half the border line. In a widget 100 high the
    // card ends at 96.5, and the lowest shadow copy, shifted by 3, ends at 99.5, just inside the
    // widget.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -3.5);
    QPainterPath shape;
    shape.addRoundedRect(card, kCornerRadius, kCornerRadius);
    // A soft shadow: a few widening strokes below the card.
    QColor shadow = env_.color(ThemeColor::shadow);
    // Three filled copies of the card, shifted down by 3, 2 and 1, each at 35% of the shadow's
    // alpha. They overlap most just under the card and least at the bottom, which gives the fade.
    // A shadow alpha of 0.2 makes layers of 0.07.
    for (int i = 3; i >= 1; --i) {
        QColor layer = shadow;
        layer.setAlphaF(shadow.alphaF() * 0.35);
        QPainterPath offset;
        offset.addRoundedRect(card.translated(0, i), kCornerRadius, kCornerRadius);
        painter.fillPath(offset, layer);
    }
    // The face must come after the shadow copies, which cover nearly the same area and would
    // otherwise tint it.
    painter.fillPath(shape, env_.color(ThemeColor::cardBackground));
    QColor border = env_.color(ThemeColor::divider);
    border.setAlphaF(border.alphaF() * 0.6);
    painter.setPen(QPen(border, 1));
    painter.drawPath(shape);
}

TokensProfileRule::TokensProfileRule(const ViewEnvironment& env, bool vertical, QWidget* parent)
    : QWidget(parent), env_(env) {
    if (vertical) {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    } else {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
}

void TokensProfileRule::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), env_.color(ThemeColor::divider));
}

TokensSectionTitle::TokensSectionTitle(const ViewEnvironment& env, const QString& title, const QString& subtitle,
                                       QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* heading = tokensLabel(title, Fonts::system(17, QFont::DemiBold), env, ThemeColor::primaryText);
    heading->setObjectName(QStringLiteral("sectionTitle"));
    heading->setAccessibleDescription(QStringLiteral("heading"));
    column->addWidget(heading);
    if (!subtitle.isEmpty()) {
        auto* caption = tokensLabel(subtitle, Fonts::caption(), env, ThemeColor::secondaryText);
        caption->setObjectName(QStringLiteral("sectionSubtitle"));
        // Wraps rather than widening the page past its window at a large text size.
        caption->setWordWrap(true);
        column->addWidget(caption);
    }
}

// The selection should be the value of one of the options: if none matches, no menu entry is
// checked and the button shows an empty title.
TokensRangePicker::TokensRangePicker(const ViewEnvironment& env, std::vector<Option> options, int selection,
                                     QWidget* parent)
    : QToolButton(parent), env_(env), options_(std::move(options)), selection_(selection) {
    setObjectName(QStringLiteral("rangePicker"));
    setAccessibleName(QString::fromStdString(localized("Range", env_.locale)));
    setPopupMode(QToolButton::InstantPopup);
    setCursor(Qt::PointingHandCursor);
    setFont(Fonts::system(11, QFont::Medium));
    rebuildMenu();
}

QString TokensRangePicker::currentTitle() const {
    for (const auto& option : options_) {
        if (option.value == selection_) return option.title;
    }
    return {};
}

// Builds a whole new menu from the options and the current selection, and brings along what
// depends on the selection: the accessible description, the size and the painting.
void TokensRangePicker::rebuildMenu() {
    auto* menu = new QMenu(this);
    // The group is exclusive by default, so one entry at most is checked. Its parent is the menu,
    // so both go together.
    auto* group = new QActionGroup(menu);
    for (const auto& option : options_) {
        auto* action = menu->addAction(option.title);
        action->setCheckable(true);
        action->setChecked(option.value == selection_);
        group->addAction(action);
        // Copied because the callback runs long after the loop's reference to the option is gone.
        const int value = option.value;
        connect(action, &QAction::triggered, this, [this, value] { choose(value); });
    }
    // The old menu is deleted later, not at once: a choice comes from one of its own actions, by
    // way of choose() and setSelection(), and that action is still on the call stack.
    if (auto* old = this->menu()) old->deleteLater();
    setMenu(menu);
    setAccessibleDescription(currentTitle());
    // The size hint depends on the current title, so the layout has to ask again: "12 months"
    // needs more width than "7 days".
    updateGeometry();
    update();
}

// Changes the selection without a signal, for callers that already know the value; choose() is the
// one that announces it.
void TokensRangePicker::setSelection(int value) {
    if (value == selection_) return;
    selection_ = value;
    rebuildMenu();
}

void TokensRangePicker::choose(int value) {
    if (value == selection_) return;
    setSelection(value);
    // Emitted after the selection is set, so a slot that reads selection() sees the new value.
    Q_EMIT selectionChanged(value);
}

QSize TokensRangePicker::sizeHint() const {
    const QFontMetrics metrics(font());
    // From left to right: 12 of padding, the title, a gap of 4, the chevron's 10 and 12 of
    // padding. A title 40 wide gives 78.
    return {12 + metrics.horizontalAdvance(currentTitle()) + 4 + 10 + 12, metrics.height() + 14};
}

void TokensRangePicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.fillPath(capsule, env_.color(ThemeColor::controlBackground));
    painter.setPen(env_.color(ThemeColor::primaryText));
    painter.setFont(font());
    const QFontMetrics metrics(font());
    // QRect::right() is left + width - 1, so the extra 1 cancels out below. For a title 40 wide,
    // right() is 52, the chevron runs from 56 to 66, and 12 remain up to the hint's 78.
    const QRect textRect(12, 0, metrics.horizontalAdvance(currentTitle()) + 1, height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, currentTitle());
    const QPixmap chevron =
        SymbolIcon::pixmap("chevron.up.chevron.down", 10, env_.color(ThemeColor::primaryText), devicePixelRatioF());
    painter.drawPixmap(QPointF(textRect.right() + 4, (height() - 10) / 2.0), chevron);
    FocusRing::paint(painter, *this, QRectF(rect()), height() / 2.0, env_.theme());
}

TokensSectionHeader::TokensSectionHeader(const ViewEnvironment& env, const QString& title, const QString& subtitle,
                                         TokensAnalysisRange range, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new TokensSectionTitle(env, title, subtitle));
    row->addStretch(1);
    std::vector<TokensRangePicker::Option> options;
    // The raw value is the option's number and is cast back to the enum when the picker signals. A
    // range outside these three would match no option and leave the picker's title empty.
    for (const auto r : {TokensAnalysisRange::week, TokensAnalysisRange::month, TokensAnalysisRange::year}) {
        options.push_back({rawValue(r), tokensAnalysisRangeTitle(r, env.locale)});
    }
    picker_ = new TokensRangePicker(env, std::move(options), rawValue(range));
    connect(picker_, &TokensRangePicker::selectionChanged, this,
            [this](int value) { Q_EMIT rangeChanged(static_cast<TokensAnalysisRange>(value)); });
    row->addWidget(picker_, 0, Qt::AlignVCenter);
}

}  // namespace tallimo
