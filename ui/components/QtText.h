#pragma once
// Our texts are UTF-8 std::strings; the views hand them to Qt as QStrings.
#include <QColor>
#include <QPalette>
#include <QString>
#include <QWidget>

#include <string_view>

#include "core/platform/Localization.h"

namespace tallimo {

inline QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

/// The user-facing text of `key` in the user's language.
inline QString localizedText(const char* key) { return qs(localized(key)); }

/// Draws a label's (or any widget's) text in `color`, leaving the rest of its palette.
inline void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

}  // namespace tallimo
