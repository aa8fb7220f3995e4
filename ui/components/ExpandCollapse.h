#pragma once
// Opens and closes a section in place: opening, it grows from no height to its own while it fades
// in; closing, the reverse, and then it is hidden. A change of mind half-way turns back from where it
// is. With reduced motion the section is open or closed at once. One helper per section, owned by it.
// A part that sits in a row rather than a column (a caption beside a title) only fades.
// The fade is an opacity effect on the section: a part inside it that keeps an effect of its own at
// full opacity stops Qt drawing the parts after it while the section moves, so such a part should
// carry its effect only while it needs one.
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

class QGraphicsOpacityEffect;

namespace tallimo {

class ExpandCollapse final : public QObject {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 350;

    /// The helper of `section`, made on first use; it starts open when the section is visible.
    static ExpandCollapse* of(QWidget* section);

    /// How long a whole change takes (kDurationMs unless set); a change under way keeps its own.
    void setDuration(int milliseconds) { durationMs_ = milliseconds; }
    /// Whether the height follows the change (the default) or only the opacity does.
    void setGrows(bool grows) { grows_ = grows; }

    /// Changes towards `expanded`; asked for what it is already moving to or showing, it carries on.
    void setExpanded(bool expanded, bool reducedMotion);
    bool isExpanded() const { return expanded_; }
    bool isRunning() const { return animation_.state() == QAbstractAnimation::Running; }
    /// 0 closed … 1 open.
    double progress() const { return progress_; }
    /// How much the room the section takes in its parent's layout has still to grow (or, closing,
    /// to shrink) before the change comes to rest, at the `width` that layout gives it (a section
    /// not laid out yet has no width of its own); the spacing beside it is not counted.
    int heightToCome(int width) const;
    /// Holds a running change where it has come `fraction` of its way (the gallery's frames).
    void seek(double fraction);
    /// Lets a change held by seek() run on to its end.
    void resume() {
        if (animation_.state() == QAbstractAnimation::Paused) animation_.resume();
    }

Q_SIGNALS:
    /// Each step of a change, and its end (what turns with the section follows this).
    void progressChanged(double progress);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ExpandCollapse(QWidget* section);
    void apply(double progress);
    int fullHeight() const { return fullHeight(section_->width()); }
    int fullHeight(int width) const;
    void layOutFull();

    QWidget* section_;
    QVariantAnimation animation_;
    QPointer<QGraphicsOpacityEffect> effect_;
    bool expanded_ = false;
    double progress_ = 0;
    int durationMs_ = kDurationMs;
    bool grows_ = true;
};

}  // namespace tallimo
