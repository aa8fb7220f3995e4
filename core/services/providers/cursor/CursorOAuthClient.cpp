/*
 * Renews tokens through the usage client and builds the record to store, filling gaps in the
 * answer from the previous record.
 */
#include "core/services/providers/cursor/CursorOAuthClient.h"

namespace tallimo {

CursorOAuthClient::CursorOAuthClient(CursorUsageClient client, std::function<Date()> now)
    : client_(std::move(client)), now_(std::move(now)) {}

CursorCredentials CursorOAuthClient::refresh(const CursorCredentials& stored, std::stop_token stop) const {
    const CursorTokenPair pair = client_.refreshTokens(stored.refreshToken, stop);
    return makeCredentials(pair.accessToken, pair.refreshToken, stored);
}

CursorCredentials CursorOAuthClient::makeCredentials(const std::string& accessToken, const std::string& refreshToken,
                                                     const std::optional<CursorCredentials>& previous) const {
    CursorCredentials record;
    record.accessToken = accessToken;
    // The expiry comes from the token itself; if none can be read, the default lifetime is counted
    // from now.
    record.expiresAt = CursorUsageClient::expirationDate(accessToken)
                           .value_or(now_().adding(CursorUsageClient::kDefaultTokenLifetime));
    // An answer without a new refresh token keeps the old one, as dropping it would make the
    // record impossible to renew.
    if (!refreshToken.empty()) {
        record.refreshToken = refreshToken;
    } else if (previous) {
        record.refreshToken = previous->refreshToken;
    }
    if (const auto user = CursorUsageClient::userID(accessToken)) {
        record.userID = *user;
    } else if (previous) {
        record.userID = previous->userID;
    }
    return record;
}

}  // namespace tallimo
