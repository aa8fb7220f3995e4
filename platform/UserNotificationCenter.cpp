/*
 * Shows, replaces and withdraws desktop notifications by calling the freedesktop notification
 * service over D-Bus. The public methods get a counted reference to one private connection from
 * Impl, make their blocking calls on it and then release it. Impl also maps the program's
 * identifiers to the ids the server returned, so a later post with the same identifier replaces
 * the earlier one and a removal can name it. Its mutex guards the connection and that map, but is
 * not held while the server is being called.
 */
#include "platform/UserNotificationCenter.h"

#include <gio/gio.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/Logger.h"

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

// Works through the input once, character by character, so the ampersands it writes are not
// escaped again: "a<b & c" becomes "a&lt;b &amp; c".
std::string escapeMarkup(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

}  // namespace

struct DBusUserNotificationCenter::Impl {
    int timeoutMs;
    std::mutex mutex;
    GDBusConnection* connection = nullptr;
    // Holds the same identifiers as `order`, which lists them by first insertion so the oldest can
    // be dropped. Change both together, under `mutex`.
    std::map<std::string, guint32> serverIds;
    std::deque<std::string> order;

    ~Impl() {
        if (connection) g_object_unref(connection);
    }

    // A private connection: the shared one would end the whole process when the bus goes away.
    // Returns a new reference, or nothing when there is no session bus. Caller holds `mutex`.
    GDBusConnection* connectLocked(ErrorHolder& error) {
        // A connection that the bus has closed cannot be used again, so it is dropped here and
        // replaced below. This lets notifications work again after a bus restart without
        // restarting the program.
        if (connection && g_dbus_connection_is_closed(connection)) {
            g_object_unref(connection);
            connection = nullptr;
        }
        if (!connection) {
            GError* raw = nullptr;
            gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
            if (!address) {
                error.reset(raw);
                return nullptr;
            }
            // The message-bus flag makes GIO introduce itself to the bus daemon and get a unique
            // name, without which calls to other bus names would not be routed.
            connection = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &raw);
            g_free(address);
            if (!connection) {
                error.reset(raw);
                return nullptr;
            }
            g_dbus_connection_set_exit_on_close(connection, FALSE);
        }
        // The extra reference keeps the connection alive for a caller working outside the lock,
        // even if another thread finds it closed and replaces it meanwhile. The caller must unref
        // it.
        return G_DBUS_CONNECTION(g_object_ref(connection));
    }

    GDBusConnection* connect(ErrorHolder& error) {
        std::lock_guard lock(mutex);
        return connectLocked(error);
    }

    // One method call with the short time-out; nothing when the call failed.
    VariantHolder call(GDBusConnection* bus, const char* method, GVariant* parameters, const char* replyType,
                       ErrorHolder& error) const {
        GError* raw = nullptr;
        // Takes over floating `parameters`, so callers do not free them. A reply of a type other
        // than `replyType` becomes an error, so callers can unpack a non-null reply with the
        // matching format.
        GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, kObjectPath, kInterface, method, parameters,
                                                      G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, timeoutMs,
                                                      nullptr, &raw);
        if (!reply) error.reset(raw);
        return VariantHolder(reply);
    }

    // Only the arrival of a well-typed reply counts; its four strings are not read.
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
        // "&s" borrows each string from the reply, so nothing is freed per round and `reply` must
        // outlive the loop. The iterator was allocated by g_variant_get and needs its own free.
        while (g_variant_iter_loop(iterator, "&s", &capability)) {
            if (std::string_view(capability) == "body-markup") markup = true;
        }
        g_variant_iter_free(iterator);
        return markup;
    }

    void remember(const std::string& identifier, guint32 serverId) {
        std::lock_guard lock(mutex);
        // Only a new identifier is appended, so `order` holds no duplicates and a replaced
        // notification keeps its old place. The 257th distinct identifier pushes out the first.
        if (serverIds.insert_or_assign(identifier, serverId).second) order.push_back(identifier);
        while (order.size() > kRememberedNotifications) {
            serverIds.erase(order.front());
            order.pop_front();
        }
    }

    std::optional<guint32> serverIdOf(const std::string& identifier) {
        std::lock_guard lock(mutex);
        const auto found = serverIds.find(identifier);
        if (found == serverIds.end()) return std::nullopt;
        return found->second;
    }

    // The entry must leave `order` too: a leftover there would later push out the same identifier
    // if it had been posted again.
    void forget(const std::string& identifier) {
        std::lock_guard lock(mutex);
        serverIds.erase(identifier);
        order.erase(std::remove(order.begin(), order.end(), identifier), order.end());
    }
};

DBusUserNotificationCenter::DBusUserNotificationCenter(int callTimeoutMilliseconds) : impl_(std::make_unique<Impl>()) {
    // Zero and negative values become 1 ms. GLib reads -1 as its own default time-out, which would
    // be far longer than the short wait wanted here.
    impl_->timeoutMs = std::max(1, callTimeoutMilliseconds);
}

DBusUserNotificationCenter::~DBusUserNotificationCenter() = default;

// Permission is judged by whether a notification server answers, so no session bus and no reply in
// time both count as denied. The call blocks for the round trip.
NotificationAuthorizationStatus DBusUserNotificationCenter::authorizationStatus() {
    ErrorHolder error;
    GDBusConnection* bus = impl_->connect(error);
    if (!bus) return NotificationAuthorizationStatus::denied;
    const bool answers = impl_->serverAnswers(bus);
    g_object_unref(bus);
    return answers ? NotificationAuthorizationStatus::authorized : NotificationAuthorizationStatus::denied;
}

// Unlike authorizationStatus(), a missing bus throws here, while a bus without an answering server
// gives false.
bool DBusUserNotificationCenter::requestAuthorization() {
    ErrorHolder error;
    GDBusConnection* bus = impl_->connect(error);
    if (!bus) {
        logger().error("No session bus for notifications: {}", Public(error ? error->message : "unknown"));
        throw UserNotificationError("The desktop session bus is not available.");
    }
    const bool answers = impl_->serverAnswers(bus);
    g_object_unref(bus);
    return answers;
}

bool DBusUserNotificationCenter::add(const NotificationRequest& request) {
    ErrorHolder error;
    GDBusConnection* bus = impl_->connect(error);
    if (!bus) return false;

    // The server's capabilities are asked for on each post, so a changed server is noticed. Only
    // the body is escaped; the title is sent as it is.
    const std::string body = impl_->serverReadsMarkup(bus) ? escapeMarkup(request.body) : request.body;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // One of the two hints is always sent: the named sound, or an explicit request for silence so
    // that the server does not play a sound of its own.
    if (request.playsDefaultSound) {
        g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(kDefaultSoundName));
    } else {
        g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    }
    // Zero asks the server for a new notification. If this identifier was last shown under server
    // id 7, sending 7 replaces that one instead of adding another.
    const guint32 replaces = impl_->serverIdOf(request.identifier).value_or(0);
    // The argument order is fixed by the signature. Passing the two builders here ends and
    // consumes them, so they need no clearing, and the final -1 leaves the expiry time to the
    // server.
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", kApplicationName, replaces, "", request.title.c_str(),
                                         body.c_str(), &actions, &hints, -1);

    VariantHolder reply = impl_->call(bus, "Notify", parameters, "(u)", error);
    g_object_unref(bus);
    if (!reply) {
        logger().error("Posting a notification failed: {}", Public(error ? error->message : "unknown"));
        return false;
    }
    guint32 serverId = 0;
    g_variant_get(reply.get(), "(u)", &serverId);
    // Stored after every successful post, because the id to use next time is the one in the latest
    // reply.
    impl_->remember(request.identifier, serverId);
    return true;
}

// add() posts at once and queues nothing, so there are no pending requests to remove.
void DBusUserNotificationCenter::removePendingRequests(const std::vector<std::string>&) {}

void DBusUserNotificationCenter::removeDeliveredNotifications(const std::vector<std::string>& identifiers) {
    ErrorHolder error;
    GDBusConnection* bus = nullptr;
    for (const auto& identifier : identifiers) {
        const auto serverId = impl_->serverIdOf(identifier);
        // Unknown or already forgotten identifiers are skipped before any connection is made; the
        // bus is connected at the first one that needs closing and then shared by the rest.
        if (!serverId) continue;
        impl_->forget(identifier);
        if (!bus) bus = impl_->connect(error);
        if (!bus) return;
        ErrorHolder callError;
        // The result is ignored on purpose of the loop going on: one notification that cannot be
        // closed does not keep the others from being withdrawn.
        impl_->call(bus, "CloseNotification", g_variant_new("(u)", *serverId), "()", callError);
    }
    if (bus) g_object_unref(bus);
}

// Created on first use and shared by all callers, which is why Impl guards its state with a mutex.
UserNotificationCenter& UserNotificationCenter::current() {
    static DBusUserNotificationCenter center;
    return center;
}

}  // namespace tallimo
