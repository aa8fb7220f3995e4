#pragma once
// The data of one card of the quota overview: a connection, its usage state, its service and its
// quota windows. Rebuilt from the catalog on every evaluation of the page, never stored, so a card
// can never show a stale copy of a snapshot.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/Text.h"
#include "core/platform/Uuid.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/credentials/UsageProvider.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"
#include "core/services/snapshots/QuotaWindow.h"

namespace tallimo {

struct QuotaAccount {
    AccountConnectionRecord connection;
    ConnectionUsageSnapshot snapshot;
    /// Absent when the record's service string names no service this build knows.
    std::optional<UsageProvider> provider;
    /// In the order QuotaWindow::windows gives.
    std::vector<QuotaWindow> windows;

    const Uuid& id() const { return connection.id; }

    /// What a connection shows before its first refresh: loading, with no figures. Never an error,
    /// so a connection that was not refreshed yet does not look broken.
    static ConnectionUsageSnapshot placeholderSnapshot();

    /// The account of `connection` with `snapshot` (the placeholder when absent).
    /// Taken by value: a caller that made them for this (the overview's accounts of thousands) hands
    /// them over rather than having them copied again.
    static QuotaAccount make(AccountConnectionRecord connection, std::optional<ConnectionUsageSnapshot> snapshot,
                             const std::string& locale = currentLocale(),
                             const std::string& timeZone = currentTimeZone());

    /// One account per connection, in the connections' order, unfiltered and unsorted; each takes
    /// its snapshot from `snapshots` by connection id.
    static std::vector<QuotaAccount> list(const std::vector<AccountConnectionRecord>& connections,
                                          const std::map<Uuid, ConnectionUsageSnapshot>& snapshots,
                                          const std::string& locale = currentLocale(),
                                          const std::string& timeZone = currentTimeZone());
};

/// Which card of the overview is open: at most one. Toggling the open card closes it; toggling
/// another one opens it and so closes the first.
struct QuotaCardExpansion {
    static std::optional<Uuid> toggled(const std::optional<Uuid>& expanded, const Uuid& card) {
        if (expanded == card) return std::nullopt;
        return card;
    }
};

}  // namespace tallimo
