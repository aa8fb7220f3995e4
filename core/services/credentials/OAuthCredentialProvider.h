#pragma once
// The token rule the five OAuth credential providers share: return the stored access token while it
// is far enough from expiry, otherwise refresh it under the credential's refresh lock, re-reading the
// record there first so a caller that waited uses what the previous holder stored instead of spending
// a (possibly rotated, single-use) refresh token a second time. Each provider fills in a Plan for
// one connection; nothing is kept between calls, so no mutex is held across the network request.
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "core/platform/Date.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/credentials/ConnectionSecrets.h"
#include "core/services/credentials/CredentialRefreshLock.h"

namespace tallimo {

template <class Record>
class OAuthCredentialProvider {
public:
    struct Plan {
        std::string lockName;
        std::function<std::optional<Record>()> load;                    // the stored record, or nothing
        std::function<Record(const Record&, std::stop_token)> refresh;  // the token client's renewal
        std::function<void(const Record&)> save;                        // stores the renewed record
        std::function<std::string()> withoutRecord;                     // the answer when nothing is stored
        std::function<Date()> now;
        double refreshLeeway = 0;
        // Optional observers (Kimi logs both moments).
        std::function<void(const Record&, bool rejectedMatch, bool due)> resolved;
        std::function<void(const Record&)> saved;
        // Told after each stored renewal, without the record: what it reports never holds a token.
        std::function<void()> renewed;
    };

    /// Where a service keeps the record of a connection that still uses the old single-account item.
    struct LegacyItem {
        std::function<std::optional<Record>()> load;
        std::function<void(const Record&)> save;
    };

    /// The plan every provider starts from: the record lives in the connection's ".oauth" item (or,
    /// for a legacy connection, in `legacy`), `client` renews it, and without a record the answer is
    /// the empty token. Providers adjust the rest.
    template <class Client>
    static Plan connectionPlan(const AccountConnectionRecord& connection, const Client& client,
                               std::function<Date()> now, double refreshLeeway, LegacyItem legacy = {}) {
        const bool useLegacy = connection.usesLegacyCredentials && legacy.load && legacy.save;
        const std::string key = connection.oauthCredentialKey();
        Plan plan;
        plan.lockName = CredentialRefreshLock::lockName(connection);
        if (useLegacy) {
            plan.load = std::move(legacy.load);
            plan.save = std::move(legacy.save);
        } else {
            plan.load = [key] { return ConnectionSecrets::loadDecodable<Record>(key); };
            plan.save = [key](const Record& record) { ConnectionSecrets::saveCredential(record, key); };
        }
        plan.refresh = [&client](const Record& stored, std::stop_token stop) {
            return client.refresh(stored, std::move(stop));
        };
        plan.withoutRecord = [] { return std::string(); };
        plan.now = std::move(now);
        plan.refreshLeeway = refreshLeeway;
        return plan;
    }

    /// True when a token expiring at `expiresAt` must be refreshed at `now` (equality counts as due).
    static bool isDue(Date expiresAt, Date now, double refreshLeeway) { return expiresAt <= now.adding(refreshLeeway); }

    /// The access token to use now (see the class comment). Errors of the lock, the refresh and the
    /// save pass unchanged; after one of them nothing is stored and no token is returned.
    static std::string validCredentials(const Plan& plan, const std::optional<std::string>& rejectedAccessToken,
                                        std::stop_token stop) {
        const std::optional<Record> stored = plan.load();
        if (!stored) return plan.withoutRecord();

        const bool rejectedMatch = rejectedAccessToken && *rejectedAccessToken == stored->accessToken;
        const bool due = rejectedMatch || isDue(stored->expiresAt, plan.now(), plan.refreshLeeway);
        if (plan.resolved) plan.resolved(*stored, rejectedMatch, due);
        if (!due) return stored->accessToken;

        return withOAuthRefreshLock(
            plan.lockName,
            [&]() -> std::string {
                const std::optional<Record> current = plan.load();
                if (!current) return plan.withoutRecord();
                if (rejectedAccessToken) {
                    // Someone else already replaced the refused token: use theirs.
                    if (current->accessToken != *rejectedAccessToken) return current->accessToken;
                } else if (!isDue(current->expiresAt, plan.now(), plan.refreshLeeway)) {
                    return current->accessToken;
                }
                const Record renewed = plan.refresh(*current, stop);
                plan.save(renewed);
                if (plan.saved) plan.saved(renewed);
                if (plan.renewed) plan.renewed();
                return renewed.accessToken;
            },
            stop);
    }
};

}  // namespace tallimo
