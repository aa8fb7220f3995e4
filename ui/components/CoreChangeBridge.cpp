#include "ui/components/CoreChangeBridge.h"

#include <QMetaObject>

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
    // a bridge that dies afterwards takes its posted calls with it.
    std::lock_guard lock(relay.mutex);
    auto* target = static_cast<CoreChangeBridge*>(relay.target);
    if (!target) return;
    QMetaObject::invokeMethod(
        target, [target, property] { Q_EMIT target->changed(property); }, Qt::QueuedConnection);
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
