#pragma once
// Generic-password items of the user's keyring, keyed by service, account, access group and a
// synchronizable flag. The real backend is the Secret Service (libsecret); tests use memory
// (tests/support/InMemoryKeychain.h).
#include <memory>
#include <optional>
#include <string>

#include "core/platform/Error.h"
#include "core/platform/Preferences.h"

namespace tallimo {

struct KeychainQuery {
    std::string service;
    std::string account;
    std::string accessGroup;
    bool synchronizable = false;
    bool operator==(const KeychainQuery&) const = default;
};

/// What a keyring write came to.
enum class KeychainStatus {
    success,
    notAvailable,           // no keyring service answers
    duplicateItem,          // an add found the item already there
    itemNotFound,           // an update or removal found no item
    interactionNotAllowed,  // keyring locked and not unlockable
    internalComponent,      // the keyring failed in another way
};

/// A failed keyring write, carrying the backend's status.
class KeychainError : public Error {
public:
    explicit KeychainError(KeychainStatus status) : status_(status) {}
    KeychainStatus status() const { return status_; }
    std::string message() const override;

private:
    KeychainStatus status_;
};

class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;
    /// The bytes of the one item matching every field of `query`; nothing on any failure.
    virtual std::optional<Bytes> copyMatching(const KeychainQuery& query) = 0;
    /// Replaces the bytes of the matching item: success, itemNotFound or another status.
    virtual KeychainStatus update(const KeychainQuery& query, const Bytes& bytes) = 0;
    /// Creates the item: success, duplicateItem or another status. `accessibleAfterFirstUnlock`
    /// is recorded with the item as its accessibility.
    virtual KeychainStatus add(const KeychainQuery& query, const Bytes& bytes, bool accessibleAfterFirstUnlock) = 0;
    /// Deletes the matching item: success, itemNotFound or another status.
    virtual KeychainStatus remove(const KeychainQuery& query) = 0;
};

/// The backend the credential store uses: the one installed last, else the Secret Service.
KeychainBackend& keychainBackend();
/// Installs `backend` as the backend of the credential store (nullptr restores the Secret Service).
/// The application installs its AppServices' keyring; TestEnvironment installs its in-memory one.
void useKeychainBackend(std::shared_ptr<KeychainBackend> backend);

/// The Secret Service backend. With no Secret Service, reads give nothing and writes return notAvailable.
/// Never falls back to a file.
std::shared_ptr<KeychainBackend> makeSecretServiceKeychain();
/// The same over the libsecret under `librarySoname` (opened on first use) instead of the process's:
/// lets tests show how the keyring behaves where the library is missing.
std::shared_ptr<KeychainBackend> makeSecretServiceKeychain(const std::string& librarySoname);

}  // namespace tallimo
