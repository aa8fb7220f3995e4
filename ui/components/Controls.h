#pragma once
// The application's own controls: the hairline divider, the prominent button, and the capsule
// segmented control with its sliding selection thumb. All paint from the theme and follow the
// environment's appearance.
#include <QAbstractButton>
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
