#pragma once
// Generic-password items of the user's keyring, keyed by service, account, access group and a
// synchronizable flag. The real backend is the Secret Service (libsecret); tests use memory
// (tests/support/InMemoryKeychain.h).
// Status codes follow the classic keychain numbers so callers can apply the described rules.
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

namespace keychain_status {
inline constexpr int success = 0;
inline constexpr int notAvailable = -25291;  // no keyring service answers
inline constexpr int duplicateItem = -25299;
inline constexpr int itemNotFound = -25300;
inline constexpr int interactionNotAllowed = -25308;  // keyring locked and not unlockable
inline constexpr int internalComponent = -2070;       // the keyring failed in another way
}  // namespace keychain_status

/// A failed keyring write, carrying the backend's status.
class KeychainError : public Error {
public:
    explicit KeychainError(int status) : status_(status) {}
    int status() const { return status_; }
    std::string message() const override;

private:
    int status_;
};

class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;
    /// The bytes of the one item matching every field of `query`; nothing on any failure.
    virtual std::optional<Bytes> copyMatching(const KeychainQuery& query) = 0;
    /// Replaces the bytes of the matching item: success, itemNotFound or another status.
    virtual int update(const KeychainQuery& query, const Bytes& bytes) = 0;
    /// Creates the item: success, duplicateItem or another status. `accessibleAfterFirstUnlock`
    /// is recorded with the item as its accessibility.
    virtual int add(const KeychainQuery& query, const Bytes& bytes, bool accessibleAfterFirstUnlock) = 0;
    /// Deletes the matching item: success, itemNotFound or another status.
    virtual int remove(const KeychainQuery& query) = 0;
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
