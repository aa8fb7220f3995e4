#pragma once
// The miniature desktop of the widget guide, 496 by 280 points: a top bar, a dock with Tallimo
// Widgets in it, the widget host's tray menu, its "Add Widget" gallery, a sample widget and a pointer.
// It draws whatever phase the guide is in; a phase change eases over 0.42 s (pointer travel, click
// ring, layers fading). Decorative: no clicks, hidden from assistive technology.
#include <QPointF>
#include <QVariantAnimation>
#include <QWidget>

#include "ui/components/ViewEnvironment.h"

namespace tallimo {

/// The steps of adding a widget in our widget host, in playback order.
enum class WidgetGuidePhase { desktop, launch, menu, choose, gallery, results, add, done };
inline constexpr int kWidgetGuidePhaseCount = 8;

class WidgetGuideDesktopScene final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 496;
    static constexpr int kHeight = 280;

    explicit WidgetGuideDesktopScene(const ViewEnvironment& environment, QWidget* parent = nullptr);

    void setPhase(WidgetGuidePhase phase, bool animated);
    WidgetGuidePhase phase() const { return to_; }
    void setReduceMotion(bool reduceMotion);

    /// Where the pointer points in a phase.
    static QPointF pointerPosition(WidgetGuidePhase phase);
    /// What a phase shows; the scene eases between two of these.
    struct Look {
        QPointF pointer;
        double ring = 0;       // 0 idle, 1 a click at full size
        double menu = 0;       // tray menu opacity
        double highlight = 0;  // "Add Widget…" highlighted
        double gallery = 0;
        double widget = 0;
        QPointF widgetCenter{341, 112};
        double trayIcon = 0;  // the host's icon in the top bar once it runs
    };
    static Look look(WidgetGuidePhase phase);
    Look currentLook() const;

    QSize sizeHint() const override { return {kWidth, kHeight}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void paintSampleWidget(QPainter& painter, const QPointF& center);

    ViewEnvironment environment_;
    WidgetGuidePhase from_ = WidgetGuidePhase::desktop;
    WidgetGuidePhase to_ = WidgetGuidePhase::desktop;
    double progress_ = 1;
    bool reduceMotion_ = false;
    QVariantAnimation ease_;
};

}  // namespace tallimo
