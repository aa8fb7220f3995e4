#include "corvaneMac/app/QtMainQueue.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>

namespace tallimo {

namespace {

// One armed timer descriptor and its watcher; gone with the wait, which cancels it.
class BootTimerWait final : public MainQueueWait {
public:
    explicit BootTimerWait(int fd) : fd_(fd), notifier_(fd, QSocketNotifier::Read) {}
    ~BootTimerWait() override {
        notifier_.setEnabled(false);
        ::close(fd_);
    }
    QSocketNotifier& notifier() { return notifier_; }

private:
    int fd_;
    QSocketNotifier notifier_;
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
    const int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) return nullptr;
    const double wait = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(wait);
    spec.it_value.tv_nsec = static_cast<long>((wait - std::floor(wait)) * 1e9);
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;  // zero would disarm it
    if (::timerfd_settime(fd, 0, &spec, nullptr) != 0) {
        ::close(fd);
        return nullptr;
    }
    auto timer = std::make_unique<BootTimerWait>(fd);
    auto* notifier = &timer->notifier();
    // The work is posted rather than run here, so it may end the wait (and this notifier) freely.
    QObject::connect(notifier, &QSocketNotifier::activated, &context_,
                     [this, notifier, fd, work = std::make_shared<std::function<void()>>(std::move(work))] {
                         notifier->setEnabled(false);
                         std::uint64_t expirations = 0;
                         [[maybe_unused]] const auto got = ::read(fd, &expirations, sizeof expirations);
                         post([work] { (*work)(); });
                     });
    return timer;
}

}  // namespace tallimo
