#pragma once
// Scrolls a scroll area by the least amount that shows a widget whole (its top, when it is taller
// than the view), following the widget while it grows: the goal is worked out again whenever the
// widget or the content changes size, so a card that opens over a few frames ends fully in view.
// With motion the scroll eases there in half a second; with reduced motion it jumps, and keeps up
// with the layout until it has settled. The user's own scrolling (wheel, scroll bar, keys) or a move of
// focus to another part of the content ends it at once, so it never takes their scroll back; focus
// that Qt moves on from a widget being hidden is no move of theirs.
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>

class QScrollArea;
class QWidget;

namespace tallimo {

class ScrollReveal final : public QObject {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 500;

    explicit ScrollReveal(QScrollArea* area);

    /// Brings `target` (a widget inside the area's content) into view.
    void reveal(QWidget* target, bool reducedMotion);
    /// Stops following; the scroll stays where it is.
    void stop();
    bool isFollowing() const { return !target_.isNull(); }

    /// The scroll position nearest `current` at which a widget at `top` with `height` is in a view
    /// of `viewHeight`: unchanged when it already is, its top at the view's top when it is taller.
    static int leastScroll(int current, int viewHeight, int top, int height);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void step();
    void watch(bool on);
    /// Whether focus coming to `watched` for `reason` is the user turning to another part.
    bool movesFocusAway(QObject* watched, Qt::FocusReason reason) const;

    QScrollArea* area_;
    QPointer<QWidget> target_;
    QPointer<QWidget> content_;
    // The widget that last lost focus, until the focus has arrived elsewhere.
    QPointer<QWidget> losing_;
    QVariantAnimation motion_;
    // Ends the following of a jump once the layout had time to settle.
    QTimer settle_;
    int start_ = 0;
    double fraction_ = 1;
};

}  // namespace tallimo
