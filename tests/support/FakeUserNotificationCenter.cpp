/*
 * Plays the system's notification center from state the test sets. Setters choose the permission
 * status, the answer to a permission request and whether add() fails; the calls of the code under
 * test act on that state and leave records and counts, which the getters return as copies. One
 * mutex guards all of it, and activate() releases it before it runs the handler.
 */
#include "tests/support/FakeUserNotificationCenter.h"

namespace tallimo::testing {

FakeUserNotificationCenter::FakeUserNotificationCenter(NotificationAuthorizationStatus status) : status_(status) {}

NotificationAuthorizationStatus FakeUserNotificationCenter::authorizationStatus() {
    std::lock_guard lock(mutex_);
    ++statusQueries_;
    return status_;
}

bool FakeUserNotificationCenter::requestAuthorization() {
    std::lock_guard lock(mutex_);
    // Counted before the answer is chosen, so an attempt that throws counts too.
    ++authorizationRequests_;
    switch (answer_) {
        case AuthorizationAnswer::grant:
            status_ = NotificationAuthorizationStatus::authorized;
            return true;
        case AuthorizationAnswer::refuse:
            status_ = NotificationAuthorizationStatus::denied;
            return false;
        case AuthorizationAnswer::fail:
            // Leaves the switch for the throw below, with status_ unchanged.
            break;
    }
    throw UserNotificationError("Asking for permission failed.");
}

bool FakeUserNotificationCenter::add(const NotificationRequest& request) {
    std::lock_guard lock(mutex_);
    if (addFails_) return false;
    added_.push_back(request);
    return true;
}

void FakeUserNotificationCenter::removePendingRequests(const std::vector<std::string>& identifiers) {
    std::lock_guard lock(mutex_);
    // A plain log: added_ is not searched or shortened, and unknown or repeated identifiers are
    // kept as passed.
    removedPending_.insert(removedPending_.end(), identifiers.begin(), identifiers.end());
}

void FakeUserNotificationCenter::setActivationHandler(ActivationHandler handler) {
    std::lock_guard lock(mutex_);
    // Replaces the earlier handler; an empty one makes activate() return false again.
    handler_ = std::move(handler);
}

bool FakeUserNotificationCenter::activate(const std::string& identifier) {
    // Copied out so that the handler runs unlocked and may call back into this object; the mutex
    // is not recursive. The identifier is passed on without a check that such a notification was
    // added.
    ActivationHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    if (!handler) return false;
    handler(identifier);
    return true;
}

void FakeUserNotificationCenter::removeDeliveredNotifications(const std::vector<std::string>& identifiers) {
    std::lock_guard lock(mutex_);
    removedDelivered_.insert(removedDelivered_.end(), identifiers.begin(), identifiers.end());
}

void FakeUserNotificationCenter::setStatus(NotificationAuthorizationStatus status) {
    std::lock_guard lock(mutex_);
    // Independent of answer_: a later requestAuthorization() that grants or refuses overwrites
    // this status.
    status_ = status;
}

void FakeUserNotificationCenter::setAuthorizationAnswer(AuthorizationAnswer answer) {
    std::lock_guard lock(mutex_);
    // Stays in force for every later request until it is set again.
    answer_ = answer;
}

void FakeUserNotificationCenter::setAddFails(bool fails) {
    std::lock_guard lock(mutex_);
    addFails_ = fails;
}

std::vector<NotificationRequest> FakeUserNotificationCenter::added() const {
    std::lock_guard lock(mutex_);
    return added_;
}

std::vector<std::string> FakeUserNotificationCenter::removedPending() const {
    std::lock_guard lock(mutex_);
    return removedPending_;
}

std::vector<std::string> FakeUserNotificationCenter::removedDelivered() const {
    std::lock_guard lock(mutex_);
    return removedDelivered_;
}

int FakeUserNotificationCenter::authorizationRequests() const {
    std::lock_guard lock(mutex_);
    return authorizationRequests_;
}

int FakeUserNotificationCenter::statusQueries() const {
    std::lock_guard lock(mutex_);
    return statusQueries_;
}

}  // namespace tallimo::testing
