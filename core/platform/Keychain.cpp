#include "core/platform/Keychain.h"

#include <mutex>

#include "core/platform/Localization.h"

namespace tallimo {

std::string KeychainError::message() const {
    switch (status_) {
        case KeychainStatus::notAvailable:
            return localized(
                "The keyring is not available. Make sure a Secret Service provider such as GNOME Keyring is "
                "running and unlocked.");
        case KeychainStatus::interactionNotAllowed:
            return localized("The keyring is locked. Unlock it and try again.");
        default:
            return localized("The keyring refused the change.");
    }
}

namespace {

struct BackendSlot {
    std::mutex mutex;
    std::shared_ptr<KeychainBackend> installed;
};

BackendSlot& backendSlot() {
    static BackendSlot slot;
    return slot;
}

KeychainBackend& secretServiceBackend() {
    static const std::shared_ptr<KeychainBackend> backend = makeSecretServiceKeychain();
    return *backend;
}

}  // namespace

KeychainBackend& keychainBackend() {
    auto& slot = backendSlot();
    std::lock_guard lock(slot.mutex);
    if (slot.installed) return *slot.installed;
    return secretServiceBackend();
}

void useKeychainBackend(std::shared_ptr<KeychainBackend> backend) {
    auto& slot = backendSlot();
    std::lock_guard lock(slot.mutex);
    slot.installed = std::move(backend);
}

}  // namespace tallimo
