#pragma once
// The one way views follow the Qt-free core. A bridge observes a core object's `changed` Signal (or a
// preference suite's, which fires on whichever thread wrote) and re-emits it as a Qt signal, always
// queued onto the bridge's own (GUI) thread. Changes are coalesced: however often a property changes
// between two turns of the GUI event loop, views hear of it once, after the last of those changes, so
// a burst of refreshes costs one update and not one per change. Views connect to the Qt signal with themselves as
// context, so Qt drops the connection when a view dies and nothing calls into a dead widget.
//
// Make one bridge per core object and keep it for the object's life (the view environment holds
// them); the core object must outlive its bridge.
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/platform/Preferences.h"
#include "core/platform/Signal.h"

namespace tallimo {

namespace detail {
// Shared by the bridge and the slot it left in the core Signal: once the bridge is gone the slot
// posts nothing, whichever thread it runs on. Properties that changed since the last delivery wait
// in `pending` (in the order they first changed) behind at most one posted delivery.
struct BridgeRelay {
    std::mutex mutex;
    QObject* target = nullptr;
    std::vector<int> pending;
    bool deliveryPosted = false;
};
}  // namespace detail

class CoreChangeBridge : public QObject {
    Q_OBJECT
public:
    /// Follows `signal`; emissions become queued `changed` with the property as an int, at most one per
    /// property per turn of the event loop, always delivered after the emission it stands for.
    template <class Property>
    explicit CoreChangeBridge(Signal<Property>& signal, QObject* parent = nullptr)
        : QObject(parent), relay_(std::make_shared<detail::BridgeRelay>()) {
        relay_->target = this;
        const auto id =
            signal.connect([relay = relay_](Property property) { post(*relay, static_cast<int>(property)); });
        disconnect_ = [&signal, id] { signal.disconnect(id); };
    }
    ~CoreChangeBridge() override;

Q_SIGNALS:
    void changed(int property);

private:
    static void post(detail::BridgeRelay& relay, int property);
    void deliver();
    std::shared_ptr<detail::BridgeRelay> relay_;
    std::function<void()> disconnect_;
};

class PreferencesBridge : public QObject {
    Q_OBJECT
public:
    /// Follows `suite` (may be null: then the bridge never fires).
    explicit PreferencesBridge(std::shared_ptr<PreferencesSuite> suite, QObject* parent = nullptr);
    ~PreferencesBridge() override;

    const std::shared_ptr<PreferencesSuite>& suite() const { return suite_; }

Q_SIGNALS:
    /// A key was written (or removed) through the suite; delivered on the bridge's thread.
    void keyChanged(const QString& key);

private:
    std::shared_ptr<PreferencesSuite> suite_;
    std::shared_ptr<detail::BridgeRelay> relay_;
    Signal<const std::string&>::ConnectionId connection_ = 0;
};

}  // namespace tallimo
