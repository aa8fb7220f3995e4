#pragma once
// An in-memory notification center: a scripted permission, and a record of what was added and removed.
// Thread-safe.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/UserNotificationCenter.h"

namespace tallimo::testing {

class FakeUserNotificationCenter final : public UserNotificationCenter {
public:
    /// What requestAuthorization() does: grant (status becomes authorized), refuse (denied) or fail (throws).
    enum class AuthorizationAnswer { grant, refuse, fail };

    explicit FakeUserNotificationCenter(
        NotificationAuthorizationStatus status = NotificationAuthorizationStatus::authorized);

    NotificationAuthorizationStatus authorizationStatus() override;
    bool requestAuthorization() override;
    bool add(const NotificationRequest& request) override;
    void removePendingRequests(const std::vector<std::string>& identifiers) override;
    void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;
    void setActivationHandler(ActivationHandler handler) override;

    void setStatus(NotificationAuthorizationStatus status);
    void setAuthorizationAnswer(AuthorizationAnswer answer);
    /// Makes add() fail (and record nothing) while true.
    void setAddFails(bool fails);

    /// Acts as a click on the notification `identifier`: calls the handler (on this thread). False
    /// when no handler is set.
    bool activate(const std::string& identifier);

    /// Every request added successfully, in order.
    std::vector<NotificationRequest> added() const;
    /// Identifiers passed to removePendingRequests / removeDeliveredNotifications, in order.
    std::vector<std::string> removedPending() const;
    std::vector<std::string> removedDelivered() const;
    int authorizationRequests() const;
    int statusQueries() const;

private:
    mutable std::mutex mutex_;
    NotificationAuthorizationStatus status_;
    AuthorizationAnswer answer_ = AuthorizationAnswer::grant;
    bool addFails_ = false;
    std::vector<NotificationRequest> added_;
    std::vector<std::string> removedPending_;
    std::vector<std::string> removedDelivered_;
    int authorizationRequests_ = 0;
    int statusQueries_ = 0;
    ActivationHandler handler_;
};

}  // namespace tallimo::testing
