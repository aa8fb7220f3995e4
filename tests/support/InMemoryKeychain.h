#pragma once
// The keyring of the tests: items in memory.
#include <memory>
#include <optional>
#include <vector>

#include "core/platform/Keychain.h"

namespace tallimo {

/// An in-memory backend: items keep their accessibility and synchronizable flag; test hooks can
/// force a status for the next calls.
class InMemoryKeychain final : public KeychainBackend {
public:
    struct Item {
        Bytes bytes;
        bool accessibleAfterFirstUnlock = false;
    };
    std::optional<Bytes> copyMatching(const KeychainQuery& query) override;
    KeychainStatus update(const KeychainQuery& query, const Bytes& bytes) override;
    KeychainStatus add(const KeychainQuery& query, const Bytes& bytes, bool accessibleAfterFirstUnlock) override;
    KeychainStatus remove(const KeychainQuery& query) override;

    /// The stored item for `query`, for assertions.
    std::optional<Item> item(const KeychainQuery& query) const;
    /// The bytes of every stored item: a secret that must be gone is in none of them.
    std::vector<Bytes> values() const;
    /// Number of calls of each kind so far.
    int copyCount() const;
    int writeCount() const;
    /// Makes every following update/add/remove return `status` (success = behave normally again).
    void failWritesWith(KeychainStatus status);

private:
    struct State;
    std::shared_ptr<State> state_ = makeState();
    static std::shared_ptr<State> makeState();
};

}  // namespace tallimo
