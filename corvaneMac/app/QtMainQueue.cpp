#include "corvaneMac/app/QtMainQueue.h"

#include <QMetaObject>

namespace tallimo {

QtMainQueue::QtMainQueue() = default;
QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(std::function<void()> work) {
    QMetaObject::invokeMethod(&context_, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

}  // namespace tallimo
