#include "ui/app/QtMainQueue.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>

#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/platform/BootTimer.h"

namespace tallimo {

// Every pending wait, by deadline, behind one timer armed for the earliest moment one of them must
// run: a wait with leeway lets the timer sleep past its deadline to the next wait's, so two periodic
// ticks share one wake-up.
class QtMainQueue::Waits {
public:
    using Key = std::pair<double, std::uint64_t>;  // boot-clock deadline, then the order of asking

    explicit Waits(QtMainQueue& queue) : timer_(BootTimer::Reads::nonBlocking) {
        if (!timer_.valid()) return;
        notifier_ = std::make_unique<QSocketNotifier>(timer_.fd(), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, &queue.context_, [this] { expire(); });
    }
    bool valid() const { return notifier_ != nullptr; }

    Key add(double deadline, double leeway, std::function<void()> work) {
        const Key key{deadline, next_++};
        pending_.emplace(key, Pending{deadline + leeway, std::move(work)});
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
        while (!pending_.empty() && pending_.begin()->first.first <= now) {
            due.push_back(std::move(pending_.begin()->second.work));
            pending_.erase(pending_.begin());
        }
        arm();
        // Run here rather than posted, which would wake the loop once more. The waits are settled
        // first, so the work may start or end waits, or open a nested event loop in which the
        // timer fires again.
        for (auto& work : due) work();
    }
    void arm() {
        double earliest = -1;
        for (const auto& [key, wait] : pending_) {
            // Later deadlines cannot bring the wake-up forward.
            if (earliest >= 0 && key.first >= earliest) break;
            if (earliest < 0 || wait.latest < earliest) earliest = wait.latest;
        }
        if (earliest == armed_) return;
        armed_ = earliest;
        if (earliest < 0) {
            timer_.disarm();
        } else {
            timer_.armAt(earliest);
        }
    }

    BootTimer timer_;
    std::unique_ptr<QSocketNotifier> notifier_;
    struct Pending {
        double latest;  // the deadline plus its leeway
        std::function<void()> work;
    };
    std::map<Key, Pending> pending_;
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
    QMetaObject::invokeMethod(
        &context_, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

std::unique_ptr<MainQueueWait> QtMainQueue::postAfter(double seconds, std::function<void()> work, double leeway) {
    if (QThread::currentThread() != context_.thread()) return nullptr;
    if (!waits_) waits_ = std::make_shared<Waits>(*this);
    if (!waits_->valid()) return nullptr;
    // The boot clock counts time asleep, so a wait spanning a suspend ends when it is due.
    const double deadline = BootTimer::now() + (std::isfinite(seconds) && seconds > 0 ? seconds : 0);
    const double late = std::isfinite(leeway) && leeway > 0 ? leeway : 0;
    return std::make_unique<QueuedWait>(waits_, waits_->add(deadline, late, std::move(work)));
}

}  // namespace tallimo
