/*
 * Derives the refresh lock name; legacy connections with the same providerRaw share one lock.
 */
#include "core/services/credentials/CredentialRefreshLock.h"

namespace tallimo {

std::string CredentialRefreshLock::lockName(const AccountConnectionRecord& connection) {
    if (connection.usesLegacyCredentials) return connection.providerRaw;
    return "connection-" + connection.id.lowercaseString();
}

}  // namespace tallimo
