#pragma once
// Small helpers the overview's views share to make their texts: plain-text labels in a theme colour
// and the font sizes of the page. Texts that come from services and users are never read as markup.
#include <QFont>
#include <QLabel>
#include <QString>

#include <string>

#include "ui/components/Theme.h"

namespace tallimo {

struct OverviewLabels {
    /// The system font at `pixelSize` (device-independent pixels) and `weight`.
    static QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);
    static QFont caption();
    static QFont callout();
    /// `font` with digits of equal width, for figures that change in place.
    static QFont figures(const QFont& font);

    /// A plain-text label (never rich text) with `text`, `font` and colour `color`.
    static QLabel* make(const std::string& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
    static void setColor(QLabel* label, const QColor& color);
    static QString qt(const std::string& text) { return QString::fromStdString(text); }
};

}  // namespace tallimo
