#pragma once
// Opens and closes a section in place: opening, it grows from no height to its own while it fades
// in; closing, the reverse, and then it is hidden. A change of mind half-way turns back from where it
// is. With reduced motion the section is open or closed at once. One helper per section, owned by it.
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

    void setExpanded(bool expanded, bool reducedMotion);
    bool isExpanded() const { return expanded_; }
    bool isRunning() const { return animation_.state() == QAbstractAnimation::Running; }
    /// 0 closed … 1 open.
    double progress() const { return progress_; }
    /// Holds a running change where it has come `fraction` of its way (the gallery's frames).
    void seek(double fraction);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ExpandCollapse(QWidget* section);
    void apply(double progress);
    int fullHeight() const;
    void layOutFull();

    QWidget* section_;
    QVariantAnimation animation_;
    QPointer<QGraphicsOpacityEffect> effect_;
    bool expanded_ = false;
    double progress_ = 0;
};

}  // namespace tallimo
