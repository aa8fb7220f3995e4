#pragma once
// The application's own controls: the hairline divider, the prominent button, the on/off switch,
// the capsule segmented control with its sliding selection thumb, and the style that draws the stock
// widgets (secondary buttons, text fields, check boxes, scroll bars, focus rings) in the same family.
// All paint from the theme and follow the appearance.
#include <QAbstractButton>
#include <QProxyStyle>
#include <QPushButton>
#include <QVariant>
#include <QVariantAnimation>
#include <QWidget>

#include <vector>

#include "ui/components/ViewEnvironment.h"

namespace tallimo {

/// A one-point hairline in the divider colour, as wide as it is given; invisible to accessibility.
class ThemeDivider : public QWidget {
    Q_OBJECT
public:
    explicit ThemeDivider(const ViewEnvironment& environment, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {1, 1}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ViewEnvironment environment_;
};

/// The prominent action of a sheet or page: an accent fill with its label in the on-accent colour.
class PrimaryButton : public QPushButton {
    Q_OBJECT
public:
    PrimaryButton(const ViewEnvironment& environment, const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    /// The fill for a state: the accent, lightened a little on hover and darkened when pressed.
    static QColor fillColor(ThemeAppearance appearance, bool hovered, bool pressed);

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    ViewEnvironment environment_;
    bool hovered_ = false;
};

/// An on/off switch: a capsule track with a sliding knob. Its outline and knob stand at 3:1 or more
/// against the surfaces it sits on in both appearances; keyboard focus shows as a ring around it.
class ThemeSwitch : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kTrackWidth = 34;
    static constexpr int kTrackHeight = 20;
    /// Room around the track for the focus ring.
    static constexpr int kMargin = 3;

    explicit ThemeSwitch(const ViewEnvironment& environment, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {kTrackWidth + 2 * kMargin, kTrackHeight + 2 * kMargin}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

    /// The track's fill, outline and knob for a state.
    struct Look {
        QColor track;
        QColor outline;
        QColor knob;
    };
    static Look look(ThemeAppearance appearance, bool on);
    /// The focus ring's colour: the text colour, which stands at 3:1 or more on every surface.
    static QColor focusRingColor(ThemeAppearance appearance);

protected:
    void paintEvent(QPaintEvent*) override;
    void checkStateSet() override;
    void nextCheckState() override;
    bool hitButton(const QPoint& position) const override { return rect().contains(position); }

private:
    void slide(bool animated);

    ViewEnvironment environment_;
    double knob_ = 0;  // 0 off … 1 on
    QVariantAnimation motion_;
};

/// Draws the stock widgets in the theme's family over a base style (Fusion): secondary push buttons
/// as 28-point rounded buttons with a 3:1 outline, text fields with a 3:1 frame and room inside,
/// check boxes with a 3:1 box, slim scroll bars without arrow buttons, and focus rings in the text
/// colour. The appearance is read from the widget's palette (the theme's palette, light or dark).
class ThemeControlStyle : public QProxyStyle {
    Q_OBJECT
public:
    /// Takes `base` over (the application's style when null).
    explicit ThemeControlStyle(QStyle* base = nullptr);

    /// Whether a palette is the theme's dark one.
    static ThemeAppearance appearanceOf(const QPalette& palette);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                         const QWidget* widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    void polish(QWidget* widget) override;
    void unpolish(QWidget* widget) override;
};

struct SegmentedOption {
    QVariant value;
    QString title;
};

/// A capsule of segments; the selected one sits on a raised thumb that slides to a new selection.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    static constexpr double kPadding = 2;
    static constexpr double kSpacing = 2;
    static constexpr double kTitlePaddingX = 12;
    static constexpr double kTitlePaddingY = 5;

    SegmentedControl(const ViewEnvironment& environment, QString label, std::vector<SegmentedOption> options,
                     QVariant selection, bool fillsWidth, QWidget* parent = nullptr);

    QVariant selection() const { return selection_; }
    /// Selects the option holding `value` (no thumb when none does); no signal.
    void setSelection(const QVariant& value);
    /// Index of the selected option, or -1.
    int selectedIndex() const;
    const std::vector<SegmentedOption>& options() const { return options_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    /// Segment rectangles: each title's width plus padding (or equal shares of `width` when filling),
    /// inside 2 points of padding, 2 points apart, `height` high overall.
    static std::vector<QRectF> segmentRects(const std::vector<double>& titleWidths, bool fillsWidth, double width,
                                            double height);
    /// The rectangle of segment `index` in this control's current geometry (empty when out of range).
    QRectF segmentRect(int index) const;
    /// Where the thumb is drawn now (it moves during the slide).
    QRectF thumbRect() const { return thumb_; }

Q_SIGNALS:
    void selectionChanged(const QVariant& value);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent*) override;

private:
    std::vector<double> titleWidths() const;
    std::vector<QRectF> currentRects() const;
    int indexAt(const QPointF& point) const;
    void choose(int index);
    void moveThumb(bool animated);

    ViewEnvironment environment_;
    std::vector<SegmentedOption> options_;
    QVariant selection_;
    bool fillsWidth_;
    int hovered_ = -1;
    QRectF thumb_;
    QVariantAnimation slide_;
};

}  // namespace tallimo
