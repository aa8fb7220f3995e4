#pragma once
// The shared look of the panel's two token cards: five colours with a light and a dark value, the
// figure font of a collapsed card's summary, the one-point rule, and the expanded flag a card reads
// and writes (kept in the standard preferences by the panel).
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QWidget>

#include <functional>

#include "ui/components/ThemeFollow.h"
#include "ui/components/ViewEnvironment.h"

#include "ui/components/RollingNumberLabel.h"

namespace tallimo {

struct MenuBarCardPalette {
    MenuBarCardPalette() = delete;
    static QColor ink(ThemeAppearance appearance);
    static QColor accent(ThemeAppearance appearance);
    static QColor secondary(ThemeAppearance appearance);
    static QColor rule(ThemeAppearance appearance);
    static QColor fill(ThemeAppearance appearance);
    /// 13 points, medium, digits of equal width.
    static QFont figureFont();
};

/// A card's expanded flag, owned by its caller.
struct MenuBarCardExpansion {
    std::function<bool()> get;
    std::function<void(bool)> set;
    bool value() const { return get ? get() : true; }
    void toggle() const {
        if (set) set(!value());
    }
};

/// A full-width one-point line in the rule colour; invisible to accessibility.
class MenuBarUsageRule final : public QWidget {
    Q_OBJECT
public:
    explicit MenuBarUsageRule(const ViewEnvironment& env, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {1, 1}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const ViewEnvironment& env_;
};

/// A label plain-text in `color`.
QLabel* menuBarCardLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
/// The same for a figure that rolls to its new values (driven by a UsageNumberTransition).
RollingNumberLabel* menuBarCardFigure(const QFont& font, const QColor& color, QWidget* parent = nullptr);
/// The same two in a colour of the look (a theme role or one of the card palette's), set again when
/// the look changes.
QLabel* menuBarCardLabel(const QString& text, const QFont& font, const ViewEnvironment& env, LookColor color,
                         QWidget* parent = nullptr);
RollingNumberLabel* menuBarCardFigure(const QFont& font, const ViewEnvironment& env, LookColor color,
                                      QWidget* parent = nullptr);

}  // namespace tallimo
