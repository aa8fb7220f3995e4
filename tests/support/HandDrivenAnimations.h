#pragma once
// Drives Qt's animations by hand: time stands still until advanceBy() lets some pass, so an
// animation started while a loaded machine builds a view is still running when a test looks at it,
// and a test can stop it at any point of its course. Header-only, as the shared test support
// library is Qt-free.
#include <QAnimationDriver>

namespace tallimo::testing {

class HandDrivenAnimations : public QAnimationDriver {
public:
    HandDrivenAnimations() { install(); }
    ~HandDrivenAnimations() override { uninstall(); }
    /// Since the driver last started: Qt adds this to where its clock stood then, and stops and
    /// starts the driver whenever no animation runs in between.
    qint64 elapsed() const override { return now_ - startedAt_; }
    void start() override {
        startedAt_ = now_;
        QAnimationDriver::start();
    }
    void advanceBy(qint64 ms) {
        now_ += ms;
        advance();
    }

private:
    qint64 now_ = 0;
    qint64 startedAt_ = 0;
};

}  // namespace tallimo::testing
