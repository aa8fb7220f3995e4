#pragma once
// The main queue of a dialog's worker jobs: work posted from any thread runs in the dialog's event
// loop, and only while the dialog exists (Qt drops queued calls with their context object).
#include <QObject>

#include <functional>

#include "core/platform/MainQueue.h"

namespace tallimo {

class DialogQueue final : public MainQueue {
public:
    explicit DialogQueue(QObject& context) : context_(context) {}
    void post(std::function<void()> work) override {
        QMetaObject::invokeMethod(
            &context_, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
    }

private:
    QObject& context_;
};

}  // namespace tallimo
