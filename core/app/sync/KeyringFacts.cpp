/*
 * Holds the answers in one map and moves a counter with every set, clear and successful erase, so
 * an unchanged counter means unchanged facts.
 */
#include "core/app/sync/KeyringFacts.h"

#include <utility>

namespace tallimo {

std::string KeyringFacts::keyOf(const AccountConnectionRecord& connection) {
    std::string key = connection.providerRaw;
    // The NUL ends the provider text, so its last characters cannot pass for the flag that
    // follows.
    key.push_back('\0');
    key.push_back(connection.usesLegacyCredentials ? '1' : '0');
    key.push_back('\0');
    key += connection.credentialKeyPrefix();
    return key;
}

// The pointer leads into the map: erase of that key or clear() leaves it dangling.
const CredentialFacts* KeyringFacts::find(const std::string& key) const {
    const auto found = facts_.find(key);
    return found == facts_.end() ? nullptr : &found->second;
}

void KeyringFacts::set(const std::string& key, CredentialFacts facts) {
    facts_.insert_or_assign(key, std::move(facts));
    // Moves even when the stored facts equal the old ones.
    ++generation_;
}

bool KeyringFacts::erase(const std::string& key) {
    if (facts_.erase(key) == 0) return false;
    ++generation_;
    return true;
}

void KeyringFacts::clear() {
    facts_.clear();
    ++generation_;
}

}  // namespace tallimo
