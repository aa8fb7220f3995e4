#pragma once
// What the keyring said of the synced connections' credentials when last asked, kept on the main
// thread until what it is about changes. Every change moves generation(), which a status refresh
// compares to tell whether it has anything new to count.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/services/credentials/AccountConnectionRecord.h"

namespace tallimo {

/// What the keyring said of one connection's credentials.
struct CredentialFacts {
    std::optional<std::string> identity;
    bool usable = false;
};
/// By KeyringFacts::keyOf().
using FactsByKey = std::map<std::string, CredentialFacts>;

class KeyringFacts {
public:
    /// Connections that read the same keyring items share a key.
    static std::string keyOf(const AccountConnectionRecord& connection);

    const FactsByKey& all() const { return facts_; }
    const CredentialFacts* find(const std::string& key) const;
    bool contains(const std::string& key) const { return facts_.contains(key); }
    void set(const std::string& key, CredentialFacts facts);
    /// True when there was an answer to forget.
    bool erase(const std::string& key);
    void clear();
    std::uint64_t generation() const { return generation_; }

private:
    FactsByKey facts_;
    std::uint64_t generation_ = 0;
};

}  // namespace tallimo
