#pragma once
// The chevron at the end of a token card's header: points down while the card is collapsed and up
// while it is expanded, turning with the card's growing content (so at once with reduced motion);
// its help text says what a click would do.
#include <QAbstractButton>
#include <QPointer>

#include <functional>
#include <initializer_list>

#include "ui/tray/MenuBarCardPalette.h"

namespace tallimo {

class ExpandCollapse;

/// How long a card takes to open or close, its chevron included.
inline constexpr int kMenuBarCardToggleMs = 250;

/// Shows or hides what a card shows only expanded or only collapsed: a section grows and fades, a
/// part of the header row only fades. At once unless `animated`, and with reduced motion or while
/// the card is not on screen.
void showMenuBarCardPart(QWidget* part, bool shown, bool grows, bool animated, const ViewEnvironment& env);
/// Lays `card` out at each step of its growing `section`, then calls `stepped`: laid out only when
/// the posted layout requests arrive, the card would lag its section by a turn of the event loop and
/// could be drawn with its header pushed down in between.
void followMenuBarCardSection(QWidget* card, QWidget* section, std::function<void()> stepped);
/// One place in a header row for parts that take turns (the collapsed summary and what the expanded
/// card shows there instead): they cross-fade over each other at the place's trailing end, so
/// nothing else in the row moves when one of them goes.
QWidget* menuBarCardSharedPlace(std::initializer_list<QWidget*> parts);

class MenuBarCardDisclosureButton final : public QAbstractButton {
    Q_OBJECT
public:
    MenuBarCardDisclosureButton(const ViewEnvironment& env, MenuBarCardExpansion expansion, QWidget* parent = nullptr);
    /// Turns with `section`, the part of the card that grows open: drawn from its progress, the
    /// chevron cannot fall out of step with it.
    void follow(QWidget* section);
    /// Follows the flag after it changed elsewhere: the help text says what a click does now.
    void sync();
    QSize sizeHint() const override { return {20, 20}; }
    /// How far the chevron has turned, in degrees: 0 points down (collapsed), 180 up (expanded).
    double rotation() const;
    /// "Collapse details" / "Show details".
    static QString helpText(bool expanded, const std::string& locale);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const ViewEnvironment& env_;
    MenuBarCardExpansion expansion_;
    QPointer<ExpandCollapse> section_;
};

/// Makes a whole header row toggle its card on a click; the buttons in the row keep their clicks.
class MenuBarCardHeaderToggle final : public QObject {
    Q_OBJECT
public:
    /// Without a `set` the row does not react.
    MenuBarCardHeaderToggle(QWidget* row, MenuBarCardExpansion expansion);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MenuBarCardExpansion expansion_;
};

}  // namespace tallimo
