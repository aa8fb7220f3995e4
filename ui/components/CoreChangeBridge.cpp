#include "ui/components/CoreChangeBridge.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>

namespace tallimo {

CoreChangeBridge::~CoreChangeBridge() {
    {
        std::lock_guard lock(relay_->mutex);
        relay_->target = nullptr;
    }
    if (disconnect_) disconnect_();
}

void CoreChangeBridge::post(detail::BridgeRelay& relay, int property) {
    // Posting under the lock: the bridge cannot finish dying between the check and the post, and
    // a bridge that dies afterwards takes its posted call with it.
    std::lock_guard lock(relay.mutex);
    auto* target = static_cast<CoreChangeBridge*>(relay.target);
    if (!target) return;
    if (std::find(relay.pending.begin(), relay.pending.end(), property) == relay.pending.end())
        relay.pending.push_back(property);
    if (relay.deliveryPosted) return;
    relay.deliveryPosted = true;
    QMetaObject::invokeMethod(
        target, [target] { target->deliver(); }, Qt::QueuedConnection);
}

void CoreChangeBridge::deliver() {
    std::vector<int> properties;
    {
        // Taken before emitting: a change made while the views update posts a new delivery.
        std::lock_guard lock(relay_->mutex);
        properties.swap(relay_->pending);
        relay_->deliveryPosted = false;
    }
    const QPointer self(this);
    for (const int property : properties) {
        // A view may destroy the bridge from its slot; the rest then goes nowhere.
        if (!self) return;
        Q_EMIT changed(property);
    }
}

PreferencesBridge::PreferencesBridge(std::shared_ptr<PreferencesSuite> suite, QObject* parent)
    : QObject(parent), suite_(std::move(suite)), relay_(std::make_shared<detail::BridgeRelay>()) {
    relay_->target = this;
    if (!suite_) return;
    connection_ = suite_->changed.connect([relay = relay_](const std::string& key) {
        std::lock_guard lock(relay->mutex);
        auto* target = static_cast<PreferencesBridge*>(relay->target);
        if (!target) return;
        const QString name = QString::fromStdString(key);
        QMetaObject::invokeMethod(
            target, [target, name] { Q_EMIT target->keyChanged(name); }, Qt::QueuedConnection);
    });
}

PreferencesBridge::~PreferencesBridge() {
    {
        std::lock_guard lock(relay_->mutex);
        relay_->target = nullptr;
    }
    if (suite_) suite_->changed.disconnect(connection_);
}

}  // namespace tallimo
