#pragma once
// A slim scroll bar that lies over a scroll area's trailing edge instead of taking its width: it
// appears while the content scrolls (or the pointer is on it) and fades out a moment after. The
// area's own bar is turned off and follows this one both ways. With reduced motion it hides without
// fading.
#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>

#include <functional>

class QAbstractScrollArea;

namespace tallimo {

class OverlayScrollBar final : public QScrollBar {
    Q_OBJECT
public:
    static constexpr int kWidth = 6;
    static constexpr int kIdleMs = 900;
    static constexpr int kFadeMs = 250;

    OverlayScrollBar(QAbstractScrollArea* area, std::function<bool()> reducedMotion);

    /// How much of the bar shows: 1 while scrolling, 0 once it has faded.
    double opacity() const { return effect_->opacity(); }
    bool isFading() const { return fade_.state() == QAbstractAnimation::Running; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void place();
    void flash();
    void fadeOut();

    QAbstractScrollArea* area_;
    std::function<bool()> reducedMotion_;
    QGraphicsOpacityEffect* effect_;
    QPropertyAnimation fade_;
    QTimer idle_;
    bool hovered_ = false;
};

}  // namespace tallimo
