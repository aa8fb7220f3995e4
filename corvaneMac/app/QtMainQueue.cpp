#include "corvaneMac/app/QtMainQueue.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>

#include <cmath>

#include "platform/BootTimer.h"

namespace tallimo {

namespace {

// One armed boot-clock timer and its watcher; gone with the wait, which cancels it.
class BootTimerWait final : public MainQueueWait {
public:
    BootTimerWait() : timer_(BootTimer::Reads::nonBlocking) {
        if (timer_.valid()) notifier_ = std::make_unique<QSocketNotifier>(timer_.fd(), QSocketNotifier::Read);
    }
    ~BootTimerWait() override {
        if (notifier_) notifier_->setEnabled(false);
    }
    BootTimer& timer() { return timer_; }
    QSocketNotifier* notifier() { return notifier_.get(); }

private:
    BootTimer timer_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace

QtMainQueue::QtMainQueue() = default;
QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(std::function<void()> work) {
    QMetaObject::invokeMethod(&context_, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

std::unique_ptr<MainQueueWait> QtMainQueue::postAfter(double seconds, std::function<void()> work) {
    if (QThread::currentThread() != context_.thread()) return nullptr;
    // The boot clock counts time asleep, so a wait spanning a suspend ends when it is due.
    auto wait = std::make_unique<BootTimerWait>();
    if (!wait->notifier()) return nullptr;
    wait->timer().armAt(BootTimer::now() + (std::isfinite(seconds) && seconds > 0 ? seconds : 0));
    auto* timer = &wait->timer();
    auto* notifier = wait->notifier();
    // The work is posted rather than run here, so it may end the wait (and this notifier) freely.
    QObject::connect(notifier, &QSocketNotifier::activated, &context_,
                     [this, timer, notifier, work = std::make_shared<std::function<void()>>(std::move(work))] {
                         notifier->setEnabled(false);
                         timer->waitForExpiry();
                         post([work] { (*work)(); });
                     });
    return wait;
}

}  // namespace tallimo
