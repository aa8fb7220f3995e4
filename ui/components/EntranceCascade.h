#pragma once
// Pieces of a page that rise into place one after another when the page first shows: each fades in
// while it moves up 14 points, starting 0.08 s after the one before it (its order × 0.08 s). With
// reduced motion (asked when the piece first shows) the pieces are visible and in place from the
// start. Only the piece's drawing moves: the layout places it where it ends.
#include <QGraphicsEffect>
#include <QPointer>
#include <QSequentialAnimationGroup>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace tallimo {

class EntranceCascade final : public QObject {
    Q_OBJECT
public:
    static constexpr double kRise = 14;
    static constexpr int kStepMs = 80;
    static constexpr int kDurationMs = 600;

    /// Lets `piece` enter in place `order` when it is first shown; `reducedMotion` is asked then.
    static EntranceCascade* attach(QWidget* piece, int order, std::function<bool()> reducedMotion);
    /// The helper attached to `piece`, if any.
    static EntranceCascade* of(QWidget* piece);

    int order() const { return order_; }
    /// 0 waiting or hidden … 1 in place.
    double progress() const { return progress_; }
    /// Holds the entrance at `ms` after the piece showed (the gallery's frames).
    void seek(int ms);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    EntranceCascade(QWidget* piece, int order, std::function<bool()> reducedMotion);
    void start();
    void apply(double progress);

    QWidget* piece_;
    int order_;
    std::function<bool()> reducedMotion_;
    bool started_ = false;
    double progress_ = 0;
    QSequentialAnimationGroup group_;
    QVariantAnimation* rise_ = nullptr;
    QPointer<QGraphicsEffect> effect_;
};

}  // namespace tallimo
