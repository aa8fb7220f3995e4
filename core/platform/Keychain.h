#pragma once
// Generic-password items of the user's keyring, keyed by service, account, access group and a
// synchronizable flag. The real backend is the Secret Service (libsecret); tests use memory
// (tests/support/InMemoryKeychain.h).
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/Error.h"
#include "core/platform/Preferences.h"

namespace tallimo {

struct KeychainQuery {
    std::string service;
    std::string account;
    std::string accessGroup;
    bool synchronizable = false;
    bool operator==(const KeychainQuery&) const = default;
    auto operator<=>(const KeychainQuery&) const = default;
};

/// What a read of many items found: for each query read, the bytes of its item, or nothing when no
/// item matches it. A query without an entry could not be read.
using KeychainItems = std::map<KeychainQuery, std::optional<Bytes>>;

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

/// What one read of the keyring came to: whether the keyring answered (it found the item or said
/// there is none) and, if it found one, the item's bytes. A keyring that stayed locked (its unlock
/// prompt dismissed), failed or was stopped gave no answer.
struct KeychainLookup {
    bool answered = true;
    std::optional<Bytes> bytes;
};

class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;
    /// The bytes of the one item matching every field of `query`; nothing on any failure.
    virtual std::optional<Bytes> copyMatching(const KeychainQuery& query) = 0;
    /// copyMatching() that tells a missing item from a keyring that gave no answer. Here, every
    /// read counts as an answer.
    virtual KeychainLookup lookUp(const KeychainQuery& query) { return {true, copyMatching(query)}; }
    /// Replaces the bytes of the matching item: success, itemNotFound or another status.
    virtual KeychainStatus update(const KeychainQuery& query, const Bytes& bytes) = 0;
    /// Creates the item: success, duplicateItem or another status. `accessibleAfterFirstUnlock`
    /// is recorded with the item as its accessibility.
    virtual KeychainStatus add(const KeychainQuery& query, const Bytes& bytes, bool accessibleAfterFirstUnlock) = 0;
    /// Deletes the matching item: success, itemNotFound or another status.
    virtual KeychainStatus remove(const KeychainQuery& query) = 0;
    /// Reads the items of `queries` together, where the backend can: a pass over thousands of items
    /// then costs the keyring one search rather than one per item. Here, one copyMatching each.
    virtual KeychainItems copyEach(const std::vector<KeychainQuery>& queries);
};

/// The items one pass over many of them reads (a refresh of every connection), read together by the
/// first reader that asks for one of them; the readers after it wait for that read and are answered
/// from it. An item this process has written or removed since the read began is not answered: the
/// keyring is asked again. Read through a KeychainReadScope.
class KeychainBatch {
public:
    /// `queries` names the items, called by the first reader (off the main thread: it may read
    /// preferences).
    explicit KeychainBatch(std::function<std::vector<KeychainQuery>()> queries) : queries_(std::move(queries)) {}
    /// Wipes the secrets it read.
    ~KeychainBatch();
    KeychainBatch(const KeychainBatch&) = delete;
    KeychainBatch& operator=(const KeychainBatch&) = delete;

    /// The item as the batch read it: its bytes, or an empty optional inside for an item that was
    /// missing. Nothing when the batch does not hold it. Reads the batch first if nobody has yet.
    std::optional<std::optional<Bytes>> find(const KeychainQuery& query);

private:
    std::mutex mutex_;
    std::function<std::vector<KeychainQuery>()> queries_;
    bool read_ = false;
    KeychainItems items_;
    std::uint64_t readAt_ = 0;  // the keyring writes this process had made when the read began
};

/// While it lives, the keyring reads of this thread are answered from `batch` where it holds the
/// item, and every other item is read from the keyring once and then answered from memory: the
/// several steps of one refresh that look at a credential cost one keyring read. Writes and removals
/// made by this process since a read send the next read of that item to the keyring again. What it
/// held is wiped when it ends.
class KeychainReadScope {
public:
    explicit KeychainReadScope(std::shared_ptr<KeychainBatch> batch = nullptr);
    ~KeychainReadScope();
    KeychainReadScope(const KeychainReadScope&) = delete;
    KeychainReadScope& operator=(const KeychainReadScope&) = delete;

    /// While it lives, the reads of this thread go to the keyring, and what they find replaces what
    /// the scope held: what is re-read under a refresh lock must be what another holder stored.
    class Fresh {
    public:
        Fresh();
        ~Fresh();
        Fresh(const Fresh&) = delete;
        Fresh& operator=(const Fresh&) = delete;

    private:
        bool wasFresh_;
    };

    /// What the scope holds (Keychain.cpp).
    struct State;

private:
    std::unique_ptr<State> state_;
};

/// While it lives, the keyring reads of this thread (through keychainBackend()) note whether the
/// keyring answered each: a caller that takes "no item" for a fact (the legacy migration) must not
/// take a locked keyring for one.
class KeychainAnswerCheck {
public:
    KeychainAnswerCheck();
    ~KeychainAnswerCheck();
    KeychainAnswerCheck(const KeychainAnswerCheck&) = delete;
    KeychainAnswerCheck& operator=(const KeychainAnswerCheck&) = delete;
    /// False once a read made meanwhile got no answer.
    bool allAnswered() const { return allAnswered_; }

private:
    friend class KeychainAnswers;
    bool allAnswered_ = true;
    KeychainAnswerCheck* outer_;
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
