#pragma once
// Scrolls a scroll area by the least amount that shows a widget whole (its top, when it is taller
// than the view). It aims at where the widget will be once what opens or closes in the content has
// come to rest, not where it is on the way: a card that opens over a few frames is then scrolled to
// in one even motion, with no lag while it starts to grow and no catching up after. The goal is
// worked out again whenever the widget or the content changes size, and the reveal follows until
// the layout has placed the widget where it aimed (a frame late on a loaded machine, the final
// layout may land after the motion's last step). With motion the scroll eases there in half a
// second; with reduced motion it jumps. After that it keeps the widget in view while the layout
// moves it (the cards above filling in as a refresh answers, a window's first start), until the user
// takes the scroll. The user's own scrolling (wheel, scroll bar, keys) or a move of focus to another
// part of the content ends it at once, so it never takes their scroll back; focus that Qt moves on
// from a widget being hidden is no move of theirs.
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>

#include <functional>

class QScrollArea;
class QWidget;

namespace tallimo {

class ScrollReveal final : public QObject {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 500;

    /// How far the target's top and its height have still to move, from where the layout has them
    /// now, before what opens or closes in the content comes to rest.
    struct StillToMove {
        int top = 0;
        int height = 0;
    };
    using Course = std::function<StillToMove()>;

    explicit ScrollReveal(QScrollArea* area);

    /// Brings `target` (a widget inside the area's content) into view; `course` tells how it is
    /// still moving (without one, it is taken to be where it will stay).
    void reveal(QWidget* target, bool reducedMotion, Course course = {});
    /// Stops following and keeping the widget in view; the scroll stays where it is.
    void stop();
    /// Whether the scroll is still on its way to the widget.
    bool isFollowing() const { return !target_.isNull(); }
    /// Whether the widget, reached, is kept in view while the layout moves it.
    bool isHolding() const { return !held_.isNull(); }

    /// The scroll position nearest `current` at which a widget at `top` with `height` is in a view
    /// of `viewHeight`: unchanged when it already is, its top at the view's top when it is taller.
    static int leastScroll(int current, int viewHeight, int top, int height);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void step();
    void watch(bool on);
    void endFollowing();
    /// The widget is reached: from now on it is kept in view.
    void finish();
    void release();
    void keepInView();
    /// Whether focus coming to `watched` for `reason` is the user turning to another part.
    bool movesFocusAway(QObject* watched, Qt::FocusReason reason) const;

    QScrollArea* area_;
    // Its viewport, kept apart: the application-wide filter still sees events while the area is torn
    // down, when it is no longer a scroll area to ask.
    QPointer<QWidget> viewport_;
    QPointer<QWidget> target_;
    QPointer<QWidget> content_;
    Course course_;
    // The widget that last lost focus, until the focus has arrived elsewhere.
    QPointer<QWidget> losing_;
    QPointer<QWidget> held_;
    QPointer<QWidget> heldContent_;
    QMetaObject::Connection heldFocus_;
    // Set while the reveal itself moves the bar to keep the widget in view.
    bool keeping_ = false;
    QVariantAnimation motion_;
    // Ends the following once the motion is over and the layout had time to settle, should it never
    // place the target quite where it was aimed.
    QTimer settle_;
    int start_ = 0;
    double fraction_ = 1;
};

}  // namespace tallimo
