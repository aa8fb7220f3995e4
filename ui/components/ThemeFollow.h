#pragma once
// Colours that follow the look. A view built in one look is shown on after the user or the desktop
// switches to another; whatever it took from the look at construction (a label's text colour, a
// tinted symbol) is set again on the appearance service's `changed`, so views stay readable without
// each re-colouring itself.
#include <QColor>
#include <QPalette>
#include <QWidget>

#include <functional>

#include "ui/components/Theme.h"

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

}  // namespace tallimo
