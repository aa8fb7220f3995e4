#pragma once
// A figure whose changed characters roll to their new values: each digit sits in a cell as wide as
// the widest digit (the font offers no tabular digits here), so the figure never shifts sideways; the
// old character slides out and fades while the new one slides in, upwards when the number grew and
// downwards when it fell. With reduced motion, or for the first text, it simply changes. It stays a
// label: text() is the new text from the start, for layouts, tests and assistive technology.
#include <QLabel>
#include <QVariantAnimation>

#include <map>

namespace tallimo {

class RollingNumberLabel : public QLabel {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 500;

    explicit RollingNumberLabel(QWidget* parent = nullptr);

    /// `scale` below 1 lets the font shrink, down to that share of its size, where the figure would
    /// not fit its width (a large figure in a narrow window); 1 (the default) never shrinks.
    void setMinimumScale(double scale);
    /// How long a roll takes (kDurationMs unless set).
    void setDuration(int milliseconds) { roll_.setDuration(milliseconds); }
    /// Shows `text`, rolling from the current one unless `reducedMotion`.
    void setRollingText(const QString& text, bool reducedMotion);
    /// Whether any of `widget` is on the display now: shown, not scrolled or clipped out of its
    /// parents, in a window the display has exposed. A figure nobody can see has no reason to move
    /// at frame rate; pass `!isOnScreen(figure)` as part of reducedMotion.
    static bool isOnScreen(const QWidget* widget);
    bool isRolling() const { return roll_.state() != QAbstractAnimation::Stopped; }
    /// 0 at the start of a roll … 1 at its end (and at rest).
    double progress() const;
    /// Holds a running roll where it has come `fraction` of its way (the gallery's frames).
    void seek(double fraction);
    /// The advance of a digit's cell in `font`: the widest digit's.
    static qreal digitCell(const QFont& font);
    /// The width `text` takes with its digits in cells.
    static qreal textWidth(const QString& text, const QFont& font);

    /// The texts the rolling figures under `root` show, each by its key: the object names from
    /// below `root` down to the figure (so a view made anew finds the same figure again), each
    /// with the value of its kScopeProperty where one of several alike (a row) carries one.
    static constexpr const char* kScopeProperty = "figureScope";
    using ShownFigures = std::map<QString, QString>;
    static ShownFigures shownFigures(const QWidget* root);
    /// Makes each rolling figure under `root` whose key `before` holds with another text roll from
    /// that text to its own (a view made anew for a new choice rolls from what the old one showed).
    static void rollFrom(const ShownFigures& before, QWidget* root, bool reducedMotion);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    /// The font the figures are drawn in at the label's width.
    QFont fittedFont() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    qreal widestText(const QFont& font) const;

    QString from_;
    double minimumScale_ = 1;
    bool upward_ = true;
    QVariantAnimation roll_;
};

}  // namespace tallimo
