#include "corvaneMac/app/QtMainQueue.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>

#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "platform/BootTimer.h"

namespace tallimo {

namespace {
// Ticks computed apart from each other for the same instant differ by microseconds (and by what
// the wall clock slews in between); this much earlier is still on time for every waiter.
constexpr double kTogetherSeconds = 0.005;
}  // namespace

// Every pending wait, by deadline, behind one timer armed for the earliest.
class QtMainQueue::Waits {
public:
    using Key = std::pair<double, std::uint64_t>;  // boot-clock deadline, then the order of asking

    Waits(QtMainQueue& queue) : queue_(queue), timer_(BootTimer::Reads::nonBlocking) {
        if (!timer_.valid()) return;
        notifier_ = std::make_unique<QSocketNotifier>(timer_.fd(), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, &queue_.context_, [this] { expire(); });
    }
    bool valid() const { return notifier_ != nullptr; }

    Key add(double deadline, std::function<void()> work) {
        const Key key{deadline, next_++};
        pending_.emplace(key, std::move(work));
        arm();
        return key;
    }
    void remove(const Key& key) {
        if (pending_.erase(key) > 0) arm();
    }

private:
    void expire() {
        timer_.waitForExpiry();
        armed_ = -1;
        const double now = BootTimer::now();
        std::vector<std::function<void()>> due;
        while (!pending_.empty() && pending_.begin()->first.first <= now + kTogetherSeconds) {
            due.push_back(std::move(pending_.begin()->second));
            pending_.erase(pending_.begin());
        }
        arm();
        // Posted rather than run here, so the work may start or end waits freely.
        for (auto& work : due) queue_.post(std::move(work));
    }
    void arm() {
        const double earliest = pending_.empty() ? -1 : pending_.begin()->first.first;
        if (earliest == armed_) return;
        armed_ = earliest;
        if (earliest < 0) {
            timer_.disarm();
        } else {
            timer_.armAt(earliest);
        }
    }

    QtMainQueue& queue_;
    BootTimer timer_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::map<Key, std::function<void()>> pending_;
    std::uint64_t next_ = 0;
    double armed_ = -1;  // the deadline the timer is armed for; below zero: none
};

namespace {

// Gone with its owner, which cancels the wait; after the queue, it has nothing left to cancel.
class QueuedWait final : public MainQueueWait {
public:
    QueuedWait(std::weak_ptr<QtMainQueue::Waits> waits, QtMainQueue::Waits::Key key)
        : waits_(std::move(waits)), key_(key) {}
    ~QueuedWait() override {
        if (const auto waits = waits_.lock()) waits->remove(key_);
    }

private:
    std::weak_ptr<QtMainQueue::Waits> waits_;
    QtMainQueue::Waits::Key key_;
};

}  // namespace

QtMainQueue::QtMainQueue() = default;
QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(std::function<void()> work) {
    QMetaObject::invokeMethod(&context_, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

std::unique_ptr<MainQueueWait> QtMainQueue::postAfter(double seconds, std::function<void()> work) {
    if (QThread::currentThread() != context_.thread()) return nullptr;
    if (!waits_) waits_ = std::make_shared<Waits>(*this);
    if (!waits_->valid()) return nullptr;
    // The boot clock counts time asleep, so a wait spanning a suspend ends when it is due.
    const double deadline = BootTimer::now() + (std::isfinite(seconds) && seconds > 0 ? seconds : 0);
    return std::make_unique<QueuedWait>(waits_, waits_->add(deadline, std::move(work)));
}

}  // namespace tallimo
