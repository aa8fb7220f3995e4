#pragma once
// Colours that follow the look. A view built in one look is shown on after the user or the desktop
// switches to another; whatever it took from the look at construction (a label's text colour, a
// tinted symbol, a link's colour in rich text) is set again on the appearance service's `changed`,
// so views stay readable without each re-colouring itself.
#include <QColor>
#include <QPalette>
#include <QWidget>

#include <functional>
#include <string_view>

#include "ui/components/Theme.h"

class QAbstractButton;
class QLabel;

namespace tallimo {

class AppearanceService;
struct ViewEnvironment;

/// A colour as the look decides it: a theme role, or a view's own rule for light and dark.
class LookColor {
public:
    LookColor(ThemeColor role) : role_(role) {}                  // NOLINT(google-explicit-constructor): reads as a role
    LookColor(QColor (*pick)(ThemeAppearance)) : pick_(pick) {}  // NOLINT(google-explicit-constructor)
    explicit LookColor(std::function<QColor(ThemeAppearance)> pick) : pick_(std::move(pick)) {}
    QColor operator()(ThemeAppearance look) const { return pick_ ? pick_(look) : Theme::color(role_, look); }

private:
    ThemeColor role_ = ThemeColor::primaryText;
    std::function<QColor(ThemeAppearance)> pick_;
};

/// Draws `widget`'s palette `role` in `color` for the current look, now and after every change of
/// look. A plain colour set later for the same role (a status colour the view chose) ends the
/// binding for that role. Without an appearance service the light look is used.
void setLookColor(QWidget* widget, const AppearanceService* appearance, LookColor color,
                  QPalette::ColorRole role = QPalette::WindowText);
/// A label's (or any widget's) text in `color`, following changes of look.
void setTextColor(QWidget* widget, const ViewEnvironment& env, LookColor color);

/// Runs `apply` now and again after each change of look, for as long as `owner` lives.
void followAppearance(QObject* owner, const AppearanceService* appearance, std::function<void()> apply);

/// A link for rich text: `title`, escaped here, leading to `href`, in `color`. Qt colours a link once,
/// from the application's palette when the text is laid out, and keeps that colour through any later
/// change of palette; a colour in the markup is set again with the text (see setLookText).
QString linkMarkup(const QString& href, const QString& title, const QColor& color);

/// `label`'s rich text as `markup` makes it for the current look, now and after every change of look.
/// A later call for the same label replaces the markup.
void setLookText(QLabel* label, const AppearanceService* appearance, std::function<QString(ThemeAppearance)> markup);

/// `symbol` (a SymbolIcon name) of `size` in `color` for the current look as `button`'s icon, now and
/// after every change of look: a tinted icon keeps the colour it was made in. A later call for the
/// same button replaces the symbol and the colour.
void setLookIcon(QAbstractButton* button, const AppearanceService* appearance, std::string_view symbol, int size,
                 LookColor color);
/// The same as `label`'s pixmap, at the label's device pixel ratio.
void setLookPixmap(QLabel* label, const AppearanceService* appearance, std::string_view symbol, int size,
                   LookColor color);

}  // namespace tallimo
