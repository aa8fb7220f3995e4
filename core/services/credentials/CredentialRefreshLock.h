#pragma once
// The name of a connection's refresh lock; the lock itself (providers/OAuthRefreshLock.h) knows
// nothing of connections.
#include <string>
#include <string_view>

#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/providers/OAuthRefreshLock.h"

namespace tallimo {

class CredentialRefreshLock {
public:
    /// "connection-" + the lower-case id; for a legacy connection its providerRaw.
    static std::string lockName(const AccountConnectionRecord& connection);
    /// "oauth-refresh-" + `lockName` with every "/" replaced by "-" + ".lock".
    static std::string fileName(std::string_view lockName) { return oauthRefreshLockFileName(lockName); }
};

}  // namespace tallimo
