#pragma once
// Local notifications shown by the desktop's notification server. The real center talks to
// org.freedesktop.Notifications on the session bus; tests use tests/support/FakeUserNotificationCenter.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/Error.h"

namespace tallimo {

/// Whether the app may show notifications. The desktop has no per-app permission: a notification
/// server that answers counts as authorized; none answering (no server running, no session bus) is
/// `unavailable`, which may change at any moment and is not a refusal. The other cases exist for
/// callers that must handle every answer a permission system can give.
enum class NotificationAuthorizationStatus { notDetermined, denied, authorized, provisional, ephemeral, unavailable };

/// One notification, delivered at once.
struct NotificationRequest {
    /// Ours, not the server's: adding a request with a known identifier replaces that notification.
    std::string identifier;
    std::string title;
    /// Plain text; the center escapes it where the server would read markup.
    std::string body;
    /// Asks for the desktop's default notification sound.
    bool playsDefaultSound = true;

    bool operator==(const NotificationRequest&) const = default;
};

/// Asking for permission failed (as opposed to being refused).
class UserNotificationError : public Error {
public:
    explicit UserNotificationError(std::string detail) : detail_(std::move(detail)) {}
    std::string message() const override { return detail_; }

private:
    std::string detail_;
};

class UserNotificationCenter {
public:
    virtual ~UserNotificationCenter() = default;

    /// The current permission.
    virtual NotificationAuthorizationStatus authorizationStatus() = 0;
    /// Asks for permission to show alerts with sound. True when granted, false when refused;
    /// throws UserNotificationError when the question could not be asked.
    virtual bool requestAuthorization() = 0;
    /// Shows `request` (replacing an earlier one of the same identifier). False when it failed.
    virtual bool add(const NotificationRequest& request) = 0;
    /// Drops requests that wait for delivery. Requests shown already stay.
    virtual void removePendingRequests(const std::vector<std::string>& identifiers) = 0;
    /// Withdraws notifications shown already.
    virtual void removeDeliveredNotifications(const std::vector<std::string>& identifiers) = 0;

    /// Called with a notification's identifier when the user clicks it (its default action). It
    /// runs on a thread of the center's, so it should only post to the main queue. Replaces the
    /// previous handler; an empty function removes it, and once that returns the old handler runs
    /// no more.
    using ActivationHandler = std::function<void(const std::string& identifier)>;
    virtual void setActivationHandler(ActivationHandler handler) = 0;

    /// The process-wide center over the session bus.
    static UserNotificationCenter& current();
};

/// org.freedesktop.Notifications over GDBus on a private session-bus connection. Every call waits at
/// most `callTimeoutMilliseconds`, so a missing or stuck server never hangs the caller. Each
/// notification carries the app's icon, its desktop entry and a default action; the server's
/// ActionInvoked signal for that action (from the server's own bus name only) reaches the
/// activation handler. libgio is opened on the first call, not on construction; where it is missing
/// the center acts as one without a session bus. Thread-safe.
class DBusUserNotificationCenter final : public UserNotificationCenter {
public:
    /// `gioSoname` names the libgio to open instead of the process's (tests of a missing library).
    explicit DBusUserNotificationCenter(int callTimeoutMilliseconds = 2000, std::string gioSoname = {});
    ~DBusUserNotificationCenter() override;
    DBusUserNotificationCenter(const DBusUserNotificationCenter&) = delete;
    DBusUserNotificationCenter& operator=(const DBusUserNotificationCenter&) = delete;

    NotificationAuthorizationStatus authorizationStatus() override;
    /// No prompt exists on the desktop: granted exactly when a server answers; throws when there
    /// is no session bus to ask.
    bool requestAuthorization() override;
    bool add(const NotificationRequest& request) override;
    /// Every request is delivered at once, so nothing is ever pending.
    void removePendingRequests(const std::vector<std::string>& identifiers) override;
    /// CloseNotification for each identifier this center has shown.
    void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;
    void setActivationHandler(ActivationHandler handler) override;

    /// The icon (a theme name) and desktop entry (without ".desktop") the notifications name.
    static constexpr const char* kApplicationIcon = "org.pelmark.tallimo";
    static constexpr const char* kDesktopEntry = "org.pelmark.tallimo";
    /// The key of the action a click on the notification invokes.
    static constexpr const char* kDefaultAction = "default";

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tallimo
