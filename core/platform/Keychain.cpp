#include "core/platform/Keychain.h"

#include <mutex>

#include "core/platform/BackgroundWriter.h"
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

std::shared_ptr<KeychainBackend> installedBackend() {
    auto& slot = backendSlot();
    {
        std::lock_guard lock(slot.mutex);
        if (slot.installed) return slot.installed;
    }
    static const std::shared_ptr<KeychainBackend> secretService = makeSecretServiceKeychain();
    return secretService;
}

// Every call is a keyring wait, whoever makes it: on the background writer a quit may give up on
// it, as the keyring may sit behind its unlock prompt for good. Marked here, where every keyring
// call passes, rather than by each job that happens to reach the keyring.
class MarkedBackend final : public KeychainBackend {
public:
    std::optional<Bytes> copyMatching(const KeychainQuery& query) override {
        const BackgroundWriter::KeyringWait wait;
        return installedBackend()->copyMatching(query);
    }
    KeychainStatus update(const KeychainQuery& query, const Bytes& bytes) override {
        const BackgroundWriter::KeyringWait wait;
        return installedBackend()->update(query, bytes);
    }
    KeychainStatus add(const KeychainQuery& query, const Bytes& bytes, bool accessibleAfterFirstUnlock) override {
        const BackgroundWriter::KeyringWait wait;
        return installedBackend()->add(query, bytes, accessibleAfterFirstUnlock);
    }
    KeychainStatus remove(const KeychainQuery& query) override {
        const BackgroundWriter::KeyringWait wait;
        return installedBackend()->remove(query);
    }
};

}  // namespace

KeychainBackend& keychainBackend() {
    static MarkedBackend marked;
    return marked;
}

void useKeychainBackend(std::shared_ptr<KeychainBackend> backend) {
    auto& slot = backendSlot();
    std::lock_guard lock(slot.mutex);
    slot.installed = std::move(backend);
}

}  // namespace tallimo
