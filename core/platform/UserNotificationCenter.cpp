#include "core/platform/UserNotificationCenter.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "core/platform/GioLibrary.h"
#include "core/platform/Localization.h"
#include "core/platform/Logger.h"

namespace tallimo {

namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kApplicationName = "Tallimo";
// The freedesktop sound-naming name of an ordinary incoming message.
constexpr const char* kDefaultSoundName = "message-new-instant";
// Server ids of shown notifications are kept for replacing and withdrawing; older ones are forgotten.
constexpr std::size_t kRememberedNotifications = 256;

const Logger& logger() {
    static const Logger instance("UserNotifications");
    return instance;
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorHolder = std::unique_ptr<GError, ErrorFree>;

struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantHolder = std::unique_ptr<GVariant, VariantUnref>;

std::string messageOf(const ErrorHolder& error) { return error && error->message ? error->message : "unknown"; }

std::string escapeMarkup(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// What the connection's message filter shares with the center. The filter runs on GDBus's own
// thread and may outlive a removal by a moment, so it holds this by a reference of its own. Never
// locked across a D-Bus call.
struct SharedState {
    std::mutex mutex;
    std::map<std::string, guint32> serverIds;
    std::deque<std::string> order;
    std::string serverOwner;  // unique bus name of the server that took our last notification
    DBusUserNotificationCenter::ActivationHandler handler;
    std::deque<std::string> activations;  // identifiers clicked, for the dispatch thread
    bool stopping = false;
    bool dispatching = false;  // a handler call is under way
    std::thread::id dispatchThread;
    std::condition_variable changed;
    // Set before the message filter is added and never changed after.
    const GioLibrary* gio = nullptr;

    // A click on one of our notifications, reported by the server that showed it.
    void actionInvoked(std::string_view sender, guint32 serverId, std::string_view action) {
        std::lock_guard lock(mutex);
        if (serverOwner.empty() || sender != serverOwner) return;  // anyone else could forge it
        if (action != DBusUserNotificationCenter::kDefaultAction) return;
        const auto found = std::find_if(serverIds.begin(), serverIds.end(),
                                        [&](const auto& entry) { return entry.second == serverId; });
        if (found == serverIds.end()) return;
        activations.push_back(found->first);
        changed.notify_all();
    }
};

GDBusMessage* filterMessage(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    SharedState& state = **static_cast<std::shared_ptr<SharedState>*>(data);
    const GioLibrary& gio = *state.gio;
    if (!incoming || gio.dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL) return message;
    if (g_strcmp0(gio.dbus_message_get_interface(message), kInterface) != 0 ||
        g_strcmp0(gio.dbus_message_get_member(message), "ActionInvoked") != 0 ||
        g_strcmp0(gio.dbus_message_get_path(message), kObjectPath) != 0) {
        return message;
    }
    GVariant* body = gio.dbus_message_get_body(message);
    const gchar* sender = gio.dbus_message_get_sender(message);
    if (!body || !sender || !g_variant_is_of_type(body, G_VARIANT_TYPE("(us)"))) return message;
    guint32 serverId = 0;
    const gchar* action = nullptr;
    g_variant_get(body, "(u&s)", &serverId, &action);
    state.actionInvoked(sender, serverId, action);
    return message;
}

void releaseFilterState(gpointer data) { delete static_cast<std::shared_ptr<SharedState>*>(data); }

}  // namespace

struct DBusUserNotificationCenter::Impl {
    int timeoutMs;
    std::string gioSoname;  // empty: the process's libgio
    std::mutex mutex;
    bool gioTried = false;
    const GioLibrary* gio = nullptr;  // set on the first connection attempt; null when libgio is missing
    GioLibrary ownGio;
    std::string gioError;
    GDBusConnection* connection = nullptr;
    guint filterId = 0;
    std::shared_ptr<SharedState> shared = std::make_shared<SharedState>();
    std::thread dispatcher;

    Impl() {
        // Handlers run here rather than on GDBus's thread, which must never wait for anyone.
        dispatcher = std::thread([state = shared] {
            std::unique_lock lock(state->mutex);
            state->dispatchThread = std::this_thread::get_id();
            for (;;) {
                state->changed.wait(lock, [&] { return state->stopping || !state->activations.empty(); });
                if (state->stopping) return;
                const std::string identifier = std::move(state->activations.front());
                state->activations.pop_front();
                const auto handler = state->handler;
                state->dispatching = true;
                lock.unlock();
                if (handler) handler(identifier);
                lock.lock();
                state->dispatching = false;
                state->changed.notify_all();
            }
        });
    }

    ~Impl() {
        {
            std::lock_guard lock(shared->mutex);
            shared->stopping = true;
            shared->changed.notify_all();
        }
        dispatcher.join();
        if (connection) {
            if (filterId) gio->dbus_connection_remove_filter(connection, filterId);
            gio->object_unref(connection);
        }
    }

    // libgio is opened on the first connection attempt, never at start. Without it there is no bus
    // to talk to; the reason is said once. Caller holds `mutex`.
    bool openGioLocked() {
        if (!gioTried) {
            gioTried = true;
            gio = GioLibrary::loadNamed(gioSoname, ownGio, gioError);
            if (!gio) logger().error("Notifications cannot be shown: {}", Public(gioError));
            shared->gio = gio;
        }
        return gio != nullptr;
    }

    // A private connection: the shared one would end the whole process when the bus goes away.
    // Returns a new reference, or nothing when there is no session bus (why in `reason`). Caller
    // holds `mutex`.
    GDBusConnection* connectLocked(std::string& reason) {
        if (!openGioLocked()) {
            reason = gioError;
            return nullptr;
        }
        if (connection && gio->dbus_connection_is_closed(connection)) {
            gio->object_unref(connection);
            connection = nullptr;
        }
        if (!connection) {
            GError* raw = nullptr;
            gchar* address = gio->dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
            if (!address) {
                reason = messageOf(ErrorHolder(raw));
                return nullptr;
            }
            connection = gio->dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &raw);
            g_free(address);
            if (!connection) {
                reason = messageOf(ErrorHolder(raw));
                return nullptr;
            }
            gio->dbus_connection_set_exit_on_close(connection, FALSE);
            filterId = gio->dbus_connection_add_filter(connection, filterMessage,
                                                       new std::shared_ptr<SharedState>(shared), releaseFilterState);
            // Servers that broadcast ActionInvoked rather than send it to us need a match rule.
            GError* matchError = nullptr;
            if (GVariant* reply = gio->dbus_connection_call_sync(
                    connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch",
                    g_variant_new("(s)",
                                  "type='signal',sender='org.freedesktop.Notifications',"
                                  "path='/org/freedesktop/Notifications',"
                                  "interface='org.freedesktop.Notifications',member='ActionInvoked'"),
                    nullptr, G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &matchError)) {
                g_variant_unref(reply);
            } else {
                // Servers that answer us directly still work; a broadcast click is lost.
                logger().error("Cannot follow clicks on notifications: {}", Public(messageOf(ErrorHolder(matchError))));
            }
        }
        return static_cast<GDBusConnection*>(gio->object_ref(connection));
    }

    GDBusConnection* connect(std::string& reason) {
        std::lock_guard lock(mutex);
        return connectLocked(reason);
    }

    // Drops a reference connect() returned.
    void release(GDBusConnection* bus) const { gio->object_unref(bus); }

    // One method call with the short time-out; nothing when the call failed.
    VariantHolder call(GDBusConnection* bus, const char* method, GVariant* parameters, const char* replyType,
                       ErrorHolder& error) const {
        GError* raw = nullptr;
        GVariant* reply =
            gio->dbus_connection_call_sync(bus, kBusName, kObjectPath, kInterface, method, parameters,
                                           G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &raw);
        if (!reply) error.reset(raw);
        return VariantHolder(reply);
    }

    bool serverAnswers(GDBusConnection* bus) const {
        ErrorHolder error;
        return call(bus, "GetServerInformation", nullptr, "(ssss)", error) != nullptr;
    }

    bool serverReadsMarkup(GDBusConnection* bus) const {
        ErrorHolder error;
        VariantHolder reply = call(bus, "GetCapabilities", nullptr, "(as)", error);
        if (!reply) return true;  // unknown: escaping is the harmless choice
        GVariantIter* iterator = nullptr;
        g_variant_get(reply.get(), "(as)", &iterator);
        bool markup = false;
        const gchar* capability = nullptr;
        while (g_variant_iter_loop(iterator, "&s", &capability)) {
            if (std::string_view(capability) == "body-markup") markup = true;
        }
        g_variant_iter_free(iterator);
        return markup;
    }

    // The unique bus name now owning the server's name; empty when unknown.
    std::string serverOwner(GDBusConnection* bus) const {
        GError* raw = nullptr;
        GVariant* reply = gio->dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
            g_variant_new("(s)", kBusName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &raw);
        if (!reply) {
            g_error_free(raw);
            return {};
        }
        const gchar* owner = nullptr;
        g_variant_get(reply, "(&s)", &owner);
        std::string result = owner;
        g_variant_unref(reply);
        return result;
    }

    void remember(const std::string& identifier, guint32 serverId, std::string owner) {
        std::lock_guard lock(shared->mutex);
        shared->serverOwner = std::move(owner);
        auto& ids = shared->serverIds;
        auto& order = shared->order;
        if (ids.insert_or_assign(identifier, serverId).second) order.push_back(identifier);
        while (order.size() > kRememberedNotifications) {
            ids.erase(order.front());
            order.pop_front();
        }
    }

    std::optional<guint32> serverIdOf(const std::string& identifier) {
        std::lock_guard lock(shared->mutex);
        const auto found = shared->serverIds.find(identifier);
        if (found == shared->serverIds.end()) return std::nullopt;
        return found->second;
    }

    void forget(const std::string& identifier) {
        std::lock_guard lock(shared->mutex);
        shared->serverIds.erase(identifier);
        auto& order = shared->order;
        order.erase(std::remove(order.begin(), order.end(), identifier), order.end());
    }
};

DBusUserNotificationCenter::DBusUserNotificationCenter(int callTimeoutMilliseconds, std::string gioSoname)
    : impl_(std::make_unique<Impl>()) {
    impl_->timeoutMs = std::max(1, callTimeoutMilliseconds);
    impl_->gioSoname = std::move(gioSoname);
}

DBusUserNotificationCenter::~DBusUserNotificationCenter() = default;

NotificationAuthorizationStatus DBusUserNotificationCenter::authorizationStatus() {
    std::string reason;
    GDBusConnection* bus = impl_->connect(reason);
    // A desktop's notification service never refuses; one that does not answer may answer later.
    if (!bus) return NotificationAuthorizationStatus::unavailable;
    const bool answers = impl_->serverAnswers(bus);
    impl_->release(bus);
    return answers ? NotificationAuthorizationStatus::authorized : NotificationAuthorizationStatus::unavailable;
}

bool DBusUserNotificationCenter::requestAuthorization() {
    std::string reason;
    GDBusConnection* bus = impl_->connect(reason);
    if (!bus) {
        logger().error("No session bus for notifications: {}", Public(reason));
        throw UserNotificationError("The desktop session bus is not available.");
    }
    const bool answers = impl_->serverAnswers(bus);
    impl_->release(bus);
    return answers;
}

bool DBusUserNotificationCenter::add(const NotificationRequest& request) {
    std::string reason;
    GDBusConnection* bus = impl_->connect(reason);
    if (!bus) return false;

    const std::string body = impl_->serverReadsMarkup(bus) ? escapeMarkup(request.body) : request.body;
    // A click on the notification invokes its default action, which brings Tallimo forward.
    const std::string actionLabel = localized("Open Tallimo");
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", kDefaultAction);
    g_variant_builder_add(&actions, "s", actionLabel.c_str());
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // Lets the server group, badge and configure our notifications under the app's own entry.
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kDesktopEntry));
    if (request.playsDefaultSound) {
        g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(kDefaultSoundName));
    } else {
        g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    }
    const guint32 replaces = impl_->serverIdOf(request.identifier).value_or(0);
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", kApplicationName, replaces, kApplicationIcon,
                                         request.title.c_str(), body.c_str(), &actions, &hints, -1);

    ErrorHolder error;
    VariantHolder reply = impl_->call(bus, "Notify", parameters, "(u)", error);
    if (!reply) {
        impl_->release(bus);
        logger().error("Posting a notification failed: {}", Public(error ? error->message : "unknown"));
        return false;
    }
    guint32 serverId = 0;
    g_variant_get(reply.get(), "(u)", &serverId);
    // Only the server that showed the notification may report a click on it.
    impl_->remember(request.identifier, serverId, impl_->serverOwner(bus));
    impl_->release(bus);
    return true;
}

void DBusUserNotificationCenter::removePendingRequests(const std::vector<std::string>&) {}

void DBusUserNotificationCenter::removeDeliveredNotifications(const std::vector<std::string>& identifiers) {
    std::string reason;
    GDBusConnection* bus = nullptr;
    for (const auto& identifier : identifiers) {
        const auto serverId = impl_->serverIdOf(identifier);
        if (!serverId) continue;
        impl_->forget(identifier);
        if (!bus) bus = impl_->connect(reason);
        if (!bus) return;
        ErrorHolder callError;
        impl_->call(bus, "CloseNotification", g_variant_new("(u)", *serverId), "()", callError);
    }
    if (bus) impl_->release(bus);
}

void DBusUserNotificationCenter::setActivationHandler(ActivationHandler handler) {
    auto& shared = *impl_->shared;
    std::unique_lock lock(shared.mutex);
    // Once this returns the old handler is not running and never runs again, so its owner may go.
    if (std::this_thread::get_id() != shared.dispatchThread) {
        shared.changed.wait(lock, [&] { return !shared.dispatching; });
    }
    shared.handler = std::move(handler);
}

UserNotificationCenter& UserNotificationCenter::current() {
    static DBusUserNotificationCenter center;
    return center;
}

}  // namespace tallimo
