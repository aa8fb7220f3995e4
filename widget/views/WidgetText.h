#pragma once
// The widget views' one text element, and the row that lines texts up on their baselines. Qt's
// labels neither shrink their text to fit nor align on baselines across a row; widget layouts rely
// on both, so every view uses these two instead of doing that arithmetic itself.
//
// A WidgetText shows plain text in one font and colour. When the width it gets is too small, the
// font shrinks, down to `minimumScaleFactor` of its size but never below kMinimumTextPixelSize, and
// only then is the text elided: a widget on the desktop is read from arm's length, and a 5-px label
// is a smudge. Fonts asked for below that floor are drawn at the floor.
#include <QBoxLayout>
#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace tallimo {

/// No widget text is drawn smaller than this (in pixels at a ratio of 1).
inline constexpr int kMinimumTextPixelSize = 9;

class WidgetText : public QWidget {
public:
    explicit WidgetText(QString text, QFont font, QColor color, QWidget* parent = nullptr);

    void setMinimumScaleFactor(double factor);
    /// Up to this many lines, wrapped at words (then elided); 1 by default.
    void setMaximumLines(int lines);
    void setAlignment(Qt::Alignment alignment);
    /// A one-line text that does not fit at its smallest size is left out instead of elided: for
    /// texts a layout can do without.
    void setDroppedWhenTooNarrow(bool dropped);
    /// Whether the text is drawn at the current width (false only for a dropped text).
    bool isShown() const;
    /// Whether all of the text is drawn at the current width: shown, and neither elided nor wrapped
    /// onto more lines than it may take.
    bool showsWholeText() const;
    /// Letter spacing in pixels (negative tightens).
    void setTracking(double tracking);
    void setColor(QColor color);

    const QString& text() const { return text_; }
    const QFont& font() const { return font_; }
    /// The font the text is drawn in at the current width.
    QFont fittedFont() const;
    /// `font` shrunk (down to `minimumScaleFactor` of its pixel size, never below
    /// kMinimumTextPixelSize) until `text` fits `width`: the one fitting rule, also for views that
    /// paint their texts themselves. A font already below the floor is raised to it.
    static QFont fitted(const QString& text, const QFont& font, double width, double minimumScaleFactor);
    /// `font` raised to kMinimumTextPixelSize when it asks for less.
    static QFont legible(QFont font);
    /// The distance from the top to the first line's baseline at the current width.
    int baseline() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    /// A text that may wrap is as tall as the lines it takes at a width.
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    double naturalWidth(const QFont& font) const;
    struct Wrapping {
        int lines = 0;
        /// Every line fits the width (no word is wider).
        bool fits = true;
    };
    /// The text wrapped at words to `width` in `font`, however many lines it takes.
    Wrapping wrapped(const QFont& font, double width) const;
    /// The lines the text wraps onto at `width`, at most maximumLines.
    int wrappedLines(double width) const;

    QString text_;
    QFont font_;
    // The fitted font of the last width asked about: laying out, painting and the baseline each ask
    // for it, and every asking measured the text again, shrinking step by step.
    mutable int fittedWidth_ = -1;
    mutable QFont fitted_;
    QColor color_;
    double minimumScaleFactor_ = 1;
    int maximumLines_ = 1;
    bool droppedWhenTooNarrow_ = false;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
    double tracking_ = 0;
};

/// A horizontal row whose WidgetText children share the baseline of the first text (other
/// children are centred on the row). Spacing, stretch and size policies work as in QHBoxLayout.
class WidgetBaselineRow : public QHBoxLayout {
public:
    explicit WidgetBaselineRow(int spacing = 0);
    void setGeometry(const QRect& rect) override;
};

}  // namespace tallimo
