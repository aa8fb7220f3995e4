#pragma once
// Small helpers the overview's views share to make their texts: plain-text labels in a theme colour
// and the font sizes of the page. Texts that come from services and users are never read as markup.
#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QString>

#include <string>
#include <utility>
#include <vector>

#include "ui/components/Theme.h"

namespace tallimo {

struct ViewEnvironment;

struct OverviewLabels {
    /// The system font at `pixelSize` (device-independent pixels) and `weight`.
    static QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);
    static QFont caption();
    static QFont callout();
    /// `font` with digits of equal width, for figures that change in place.
    static QFont figures(const QFont& font);

    /// A plain-text label (never rich text) with `text`, `font` and colour `color` (with no valid
    /// colour, the colour of its palette's role, which it takes from its parent).
    static QLabel* make(const std::string& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
    static void setColor(QLabel* label, const QColor& color);
    static QString qt(const std::string& text) { return QString::fromStdString(text); }
};

/// Labels a view coloured by theme role, coloured again for a new look by the view (a card of many
/// labels restyles them in one pass, not with a binding each, and is never made anew for a look).
class LookLabels {
public:
    /// Has the labels in the primary or the secondary text colour take it from `holder`'s palette
    /// (which they inherit) instead of each holding a palette of its own: a palette costs a label
    /// about half a kilobyte, and the overview holds a card of many labels per connection. The
    /// holder's palette is set at once and again by apply().
    void holdColoursIn(QWidget* holder, const ViewEnvironment& environment);
    /// As holdColoursIn(), for the parts of a view whose ancestor holds the colours (a card's lanes).
    void takeColoursFromParent() { inherit_ = true; }
    /// `label`, coloured `role` in the look of `environment` and kept to be coloured again.
    QLabel* add(QLabel* label, ThemeColor role, const ViewEnvironment& environment);
    /// Colours every label still there for the look of `environment`.
    void apply(const ViewEnvironment& environment);
    void clear() { labels_.clear(); }

private:
    void colourHolder(const ViewEnvironment& environment);
    std::vector<std::pair<QPointer<QLabel>, ThemeColor>> labels_;
    QWidget* holder_ = nullptr;
    bool inherit_ = false;
};

}  // namespace tallimo
