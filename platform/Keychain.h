#pragma once
// Generic-password items of the user's keyring, keyed by service, account, access group and a
// synchronizable flag. The real backend is the Secret Service (libsecret); tests use memory.
// Status codes follow the classic keychain numbers so callers can apply the described rules.
#include <memory>
#include <optional>
#include <string>

#include "platform/Error.h"
#include "platform/Preferences.h"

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

/// The backend the program uses: the Secret Service unless a test installed another.
KeychainBackend& keychainBackend();
/// Installs `backend` as the process-wide backend (nullptr restores the Secret Service).
void setKeychainBackendForTesting(std::shared_ptr<KeychainBackend> backend);

/// The Secret Service backend. With no Secret Service, reads give nothing and writes return notAvailable.
/// Never falls back to a file.
std::shared_ptr<KeychainBackend> makeSecretServiceKeychain();

/// An in-memory backend: items keep their accessibility and synchronizable flag; test hooks can
/// force a status for the next calls.
class InMemoryKeychain final : public KeychainBackend {
public:
    struct Item {
        Bytes bytes;
        bool accessibleAfterFirstUnlock = false;
    };
    std::optional<Bytes> copyMatching(const KeychainQuery& query) override;
    int update(const KeychainQuery& query, const Bytes& bytes) override;
    int add(const KeychainQuery& query, const Bytes& bytes, bool accessibleAfterFirstUnlock) override;
    int remove(const KeychainQuery& query) override;

    /// The stored item for `query`, for assertions.
    std::optional<Item> item(const KeychainQuery& query) const;
    /// Number of calls of each kind so far.
    int copyCount() const;
    int writeCount() const;
    /// Makes every following update/add/remove return `status` (0 = behave normally again).
    void failWritesWith(int status);

private:
    struct State;
    std::shared_ptr<State> state_ = makeState();
    static std::shared_ptr<State> makeState();
};

}  // namespace tallimo
