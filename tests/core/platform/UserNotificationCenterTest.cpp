// The D-Bus notification center against a real bus daemon. The tests that need a bus start one of
// their own that starts nothing on demand, so they run alike on a desktop with a notification
// daemon installed and on a bare machine. A small notification server of our own, on its own
// connection, stands in for the desktop's; it is built where the test program sees GIO's headers.
#include "core/platform/UserNotificationCenter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcesses.h"
#include "tests/support/HangGuard.h"
#include "tests/support/TestEnvironment.h"

#if __has_include(<gio/gio.h>)
#include <gio/gio.h>
#define TALLIMO_TEST_NOTIFICATION_SERVER 1
#endif

namespace tallimo {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnvironment() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A bus daemon of the test's own, made the session bus of this process while it lives. The center
// and the stand-in server read the address each time they connect; GLib's shared session
// connection (g_bus_get) is never used here, so nothing outlives this bus pointing at it.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        char pattern[] = "/tmp/tallimo-notify-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        folder_ = pattern;
        daemon_ = testing::startBareBus(folder_ / "bus", testing::kHangGuardSeconds);
        if (daemon_ > 0) {
            address_ = "unix:path=" + (folder_ / "bus").string();
            environment_.emplace("DBUS_SESSION_BUS_ADDRESS", address_.c_str());
        }
    }
    ~PrivateSessionBus() {
        environment_.reset();
        testing::stopProcess(daemon_);
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool running() const { return daemon_ > 0; }
    const std::string& address() const { return address_; }

private:
    std::filesystem::path folder_;
    pid_t daemon_ = -1;
    std::string address_;
    std::optional<ScopedEnvironment> environment_;
};

const NotificationRequest kRequest{"org.pelmark.tallimo.weekly-reset.A", "Quota reset",
                                   "Claude (R&D <1>) \u00b7 Weekly quota has reset.", true};

TEST(UserNotificationCenterTest, WithoutASessionBusNothingCanBeShownAndPostingFails) {
    ScopedEnvironment address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tallimo-test/bus");
    DBusUserNotificationCenter center(500);
    EXPECT_EQ(center.authorizationStatus(), NotificationAuthorizationStatus::unavailable);
    EXPECT_THROW(center.requestAuthorization(), UserNotificationError);
    EXPECT_FALSE(center.add(kRequest));
    center.removeDeliveredNotifications({kRequest.identifier});
}

// Without libgio there is no bus to talk to: the same answers as without a session bus, and the
// reason is said once (asking for permission also says it, as it does for a missing bus).
TEST(UserNotificationCenterTest, WithoutLibgioNothingCanBeShownAndPostingFails) {
    testing::TestEnvironment environment;
    DBusUserNotificationCenter center(500, "libgio-not-installed.so.0");
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(center.authorizationStatus(), NotificationAuthorizationStatus::unavailable);
        EXPECT_FALSE(center.add(kRequest));
    }
    EXPECT_THROW(center.requestAuthorization(), UserNotificationError);
    const auto lines = testing::TestEnvironment::logLines();
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    for (const auto& line : lines) {
        EXPECT_NE(line.find("libgio-not-installed.so.0 could not be loaded"), std::string::npos) << line;
    }
}

TEST(UserNotificationCenterTest, WithoutANotificationServerPostingFailsPromptly) {
    const PrivateSessionBus bus;
    ASSERT_TRUE(bus.running()) << "needs dbus-daemon";
    DBusUserNotificationCenter center(500);
    // Nobody answering now is no refusal: the reminders' switch must not read it as one.
    EXPECT_EQ(center.authorizationStatus(), NotificationAuthorizationStatus::unavailable);
    EXPECT_FALSE(center.requestAuthorization());
    EXPECT_FALSE(center.add(kRequest));
}

#ifdef TALLIMO_TEST_NOTIFICATION_SERVER
// A minimal org.freedesktop.Notifications server on a private connection and main loop of its own.
class NotificationServer {
public:
    struct Notify {
        std::string appName;
        guint32 replacesId;
        std::string summary;
        std::string body;
        std::optional<std::string> soundName;
        std::string icon;
        std::optional<std::string> desktopEntry;
        std::vector<std::string> actions;
        std::string sender;
    };

    NotificationServer() {
        std::promise<bool> ready;
        auto owned = ready.get_future();
        thread_ = std::thread([this, &ready] { run(ready); });
        owns_ = owned.get();
    }

    ~NotificationServer() {
        if (loop_) g_main_loop_quit(loop_);
        thread_.join();
    }

    bool ownsName() const { return owns_; }

    std::vector<Notify> notifications() {
        std::lock_guard lock(mutex_);
        return notifies_;
    }
    std::vector<guint32> closed() {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    // The user clicks notification `id`: ActionInvoked goes to the client that posted it (as
    // dunst sends it) or to everyone (as GNOME Shell does).
    void invokeAction(guint32 id, const char* action, const std::string& destination) {
        g_dbus_connection_emit_signal(bus_, destination.empty() ? nullptr : destination.c_str(),
                                      "/org/freedesktop/Notifications", kName, "ActionInvoked",
                                      g_variant_new("(us)", id, action), nullptr);
        g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    }

private:
    static constexpr const char* kIntrospection =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
        "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
        "</interface></node>";

    static void handle(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<NotificationServer*>(data);
        const std::string name = method;
        if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "tallimo", "1", "1.2"));
        } else if (name == "GetCapabilities") {
            const gchar* capabilities[] = {"body", "body-markup", nullptr};
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(^as)", const_cast<gchar**>(capabilities)));
        } else if (name == "Notify") {
            const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            guint32 replaces = 0;
            GVariantIter* actions = nullptr;
            GVariant* hints = nullptr;
            gint32 expire = 0;
            g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                          &expire);
            Notify notify{app,          replaces,     summary,
                          body,         std::nullopt, icon,
                          std::nullopt, {},           g_dbus_method_invocation_get_sender(invocation)};
            const gchar* sound = nullptr;
            if (g_variant_lookup(hints, "sound-name", "&s", &sound)) notify.soundName = sound;
            const gchar* entry = nullptr;
            if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) notify.desktopEntry = entry;
            const gchar* action = nullptr;
            while (g_variant_iter_loop(actions, "&s", &action)) notify.actions.emplace_back(action);
            g_variant_iter_free(actions);
            g_variant_unref(hints);
            guint32 id = 0;
            {
                std::lock_guard lock(self->mutex_);
                id = replaces ? replaces : ++self->nextId_;
                self->notifies_.push_back(notify);
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
        } else if (name == "CloseNotification") {
            guint32 id = 0;
            g_variant_get(parameters, "(u)", &id);
            {
                std::lock_guard lock(self->mutex_);
                self->closed_.push_back(id);
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    void run(std::promise<bool>& ready) {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        bool owns = false;
        GDBusConnection* bus = nullptr;
        GDBusNodeInfo* node = nullptr;
        guint registration = 0;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (address) {
            bus = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            g_free(address);
        }
        if (bus) {
            node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
            static const GDBusInterfaceVTable table{&NotificationServer::handle, nullptr, nullptr, {}};
            registration = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                                             &table, this, nullptr, nullptr);
            // DO_NOT_QUEUE (4); answer 1 means we are the primary owner.
            if (GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                              "org.freedesktop.DBus", "RequestName",
                                                              g_variant_new("(su)", kName, 4u), G_VARIANT_TYPE("(u)"),
                                                              G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr)) {
                guint32 answer = 0;
                g_variant_get(reply, "(u)", &answer);
                owns = answer == 1;
                g_variant_unref(reply);
            }
        }
        bus_ = bus;
        if (owns) loop_ = g_main_loop_new(context, FALSE);
        ready.set_value(owns);
        if (loop_) g_main_loop_run(loop_);

        if (registration) g_dbus_connection_unregister_object(bus, registration);
        if (node) g_dbus_node_info_unref(node);
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        if (loop_) g_main_loop_unref(loop_);
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    std::thread thread_;
    GDBusConnection* bus_ = nullptr;
    GMainLoop* loop_ = nullptr;
    bool owns_ = false;
    std::mutex mutex_;
    guint32 nextId_ = 0;
    std::vector<Notify> notifies_;
    std::vector<guint32> closed_;
};

TEST(UserNotificationCenterTest, PostsReplacesAndWithdrawsThroughTheServer) {
    const PrivateSessionBus bus;
    ASSERT_TRUE(bus.running()) << "needs dbus-daemon";
    NotificationServer server;
    ASSERT_TRUE(server.ownsName());

    // The server answers every call; only a hang would outlast this.
    DBusUserNotificationCenter center(static_cast<int>(testing::kHangGuardSeconds * 1000));
    std::mutex clickedMutex;
    std::condition_variable clickedChanged;
    std::vector<std::string> clicked;
    center.setActivationHandler([&](const std::string& identifier) {
        std::lock_guard lock(clickedMutex);
        clicked.push_back(identifier);
        clickedChanged.notify_all();
    });
    // Waits for the clicks seen so far (the signal travels through the bus daemon); the guard is
    // only against a hang.
    const auto clicksAfter = [&](std::size_t count) {
        std::unique_lock lock(clickedMutex);
        clickedChanged.wait_for(lock, testing::kHangGuard, [&] { return clicked.size() >= count; });
        return clicked;
    };
    EXPECT_EQ(center.authorizationStatus(), NotificationAuthorizationStatus::authorized);
    EXPECT_TRUE(center.requestAuthorization());

    ASSERT_TRUE(center.add(kRequest));
    ASSERT_TRUE(center.add(kRequest));  // the same identifier replaces the shown notification
    NotificationRequest other = kRequest;
    other.identifier = "org.pelmark.tallimo.weekly-reset.B";
    other.playsDefaultSound = false;
    ASSERT_TRUE(center.add(other));

    const auto shown = server.notifications();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].appName, "Tallimo");
    EXPECT_EQ(shown[0].summary, "Quota reset");
    // The server reads markup, so outside text is escaped rather than interpreted.
    EXPECT_EQ(shown[0].body, "Claude (R&amp;D &lt;1&gt;) \u00b7 Weekly quota has reset.");
    EXPECT_EQ(shown[0].replacesId, 0u);
    EXPECT_EQ(shown[0].soundName, "message-new-instant");
    EXPECT_EQ(shown[1].replacesId, 1u);
    EXPECT_EQ(shown[2].replacesId, 0u);
    EXPECT_EQ(shown[2].soundName, std::nullopt);
    // Our icon, our desktop entry, and a default action that brings the app forward.
    for (const auto& notify : shown) {
        EXPECT_EQ(notify.icon, "org.pelmark.tallimo");
        EXPECT_EQ(notify.desktopEntry, "org.pelmark.tallimo");
        EXPECT_EQ(notify.actions, (std::vector<std::string>{"default", "Open Tallimo"}));
    }

    // Clicks reach the handler, sent to us or to everyone; another action, an unknown id or a
    // sender that is not the server change nothing.
    const std::string client = shown[0].sender;
    server.invokeAction(1, "default", client);
    EXPECT_EQ(clicksAfter(1), std::vector<std::string>{kRequest.identifier});
    // (Each of these names the first notification: had one got through, the second click seen
    // would be the first notification's.)
    server.invokeAction(1, "other-action", client);
    server.invokeAction(99, "default", client);
    {
        GDBusConnection* forger = g_dbus_connection_new_for_address_sync(
            bus.address().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        ASSERT_NE(forger, nullptr);
        g_dbus_connection_emit_signal(forger, client.c_str(), "/org/freedesktop/Notifications", kName, "ActionInvoked",
                                      g_variant_new("(us)", 1u, "default"), nullptr);
        g_dbus_connection_flush_sync(forger, nullptr, nullptr);
        g_dbus_connection_close_sync(forger, nullptr, nullptr);
        g_object_unref(forger);
    }
    server.invokeAction(2, "default", "");
    EXPECT_EQ(clicksAfter(2), (std::vector<std::string>{kRequest.identifier, other.identifier}));
    center.setActivationHandler({});
    server.invokeAction(1, "default", client);

    center.removePendingRequests({kRequest.identifier});  // nothing is ever pending
    EXPECT_TRUE(server.closed().empty());
    center.removeDeliveredNotifications({"org.pelmark.tallimo.weekly-reset.unknown", kRequest.identifier});
    center.removeDeliveredNotifications({kRequest.identifier});  // withdrawn once only
    EXPECT_EQ(server.closed(), std::vector<guint32>{1u});
    EXPECT_EQ(clicksAfter(0).size(), 2u);  // the click after the handler was removed went nowhere
}

#endif

}  // namespace
}  // namespace tallimo
