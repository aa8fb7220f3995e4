#pragma once
// Texts of the tray panel: a plain-text label in one of the shared fonts and a theme colour, and
// tooltips that never turn into markup (names and messages come from users and services).
#include <QFont>
#include <QLabel>
#include <QString>

#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class PanelText {
public:
    PanelText() = delete;
    /// A plain-text label in the system font at `pixelSize` and `weight`, coloured `color`.
    static QLabel* label(const ViewEnvironment& env, const QString& text, int pixelSize, QFont::Weight weight,
                         ThemeColor color, QWidget* parent = nullptr);
    /// The same with digits of equal width, for figures that change in place.
    static QLabel* figure(const ViewEnvironment& env, const QString& text, int pixelSize, QFont::Weight weight,
                          ThemeColor color, QWidget* parent = nullptr);
    /// `text` as a tooltip that shows exactly these characters.
    static QString plainTooltip(const QString& text);
    /// A label showing the symbol at `size` in `color`.
    static QLabel* symbol(const ViewEnvironment& env, std::string_view name, int size, ThemeColor color,
                          QWidget* parent = nullptr);
};

}  // namespace tallimo
