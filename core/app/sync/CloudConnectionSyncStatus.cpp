#include "core/app/sync/CloudConnectionSyncController.h"

#include <algorithm>
#include <climits>
#include <set>
#include <utility>
#include "core/platform/BackgroundWriter.h"
#include "core/platform/Crypto.h"
#include "core/platform/Json.h"
#include "core/platform/Localization.h"
#include "core/platform/Logger.h"
#include "core/platform/Text.h"
#include "core/platform/WidgetCenter.h"
#include "core/platform/cloud/FolderCloudDatabase.h"
#include "core/services/credentials/ConnectionSecrets.h"

#include "core/app/sync/CloudConnectionSyncSupport.h"

namespace tallimo {

using namespace sync_detail;

// The keyring's answers. The main thread reads only what the writer last found; a connection the
// writer has not looked at yet keeps its identity until a status refresh has looked.

std::string CloudConnectionSyncController::credentialFactsKey(const AccountConnectionRecord& connection) {
    std::string key = connection.providerRaw;
    key.push_back('\0');
    key.push_back(connection.usesLegacyCredentials ? '1' : '0');
    key.push_back('\0');
    key += connection.credentialKeyPrefix();
    return key;
}

CloudConnectionSyncController::FactsByKey CloudConnectionSyncController::readFacts(
    const Credentials& credentials, const std::vector<AccountConnectionRecord>& records) {
    FactsByKey facts;
    for (const auto& record : records) {
        const auto key = credentialFactsKey(record);
        if (facts.contains(key)) continue;
        try {
            facts[key] = CredentialFacts{credentials.accountIdentity(record), credentials.hasUsableCredentials(record)};
        } catch (...) {
            // Left unknown: the next status refresh asks again.
            syncLog().error("The stored credentials of a connection could not be read");
        }
    }
    return facts;
}

bool CloudConnectionSyncController::reconcile(ConnectionSyncDocument& document, const FactsByKey& facts,
                                              const std::string& writer) {
    bool changed = false;
    for (const auto& connection : document.activeConnections()) {
        if (connection.identityKey()) continue;
        const auto found = facts.find(credentialFactsKey(connection));
        if (found == facts.end()) continue;
        auto derived = connection;
        derived.accountIdentity = found->second.identity;
        if (derived.accountIdentity != connection.accountIdentity) {
            document.recordLocalChange(derived, writer, false);
            changed = true;
        }
    }
    if (document.retireDuplicateAccounts(writer)) changed = true;
    return changed;
}

void CloudConnectionSyncController::lookUpCredentials(std::vector<AccountConnectionRecord> records, Done then) {
    writer_.post([this, credentials = options_.credentials, records = std::move(records), poster = jobs_.poster(),
                  then = std::move(then)]() mutable {
        auto facts = readFacts(credentials, records);
        // `this` is reached only from the main queue, and only while the controller lives.
        poster.post([this, facts = std::move(facts), then = std::move(then)]() mutable {
            for (auto& [key, value] : facts) facts_[key] = std::move(value);
            then();
        });
    });
}

void CloudConnectionSyncController::fillIdentity(AccountConnectionRecord& connection) const {
    if (connection.identityKey()) return;
    if (const auto found = facts_.find(credentialFactsKey(connection)); found != facts_.end())
        connection.accountIdentity = found->second.identity;
}

bool CloudConnectionSyncController::reconcileDocument() { return reconcile(document_, facts_, writerID()); }

void CloudConnectionSyncController::requeuePendingRecords() {
    if (!enabled_) return;
    std::vector<std::string> names;
    for (const auto& [name, entry] : document_.entries) {
        if (entry.pending) names.push_back(name);
    }
    if (!names.empty() && engine_) engine_->addPendingRecordSaves(names);
}

void CloudConnectionSyncController::applyDocumentToLibrary() {
    if (!enabled_) return;
    if (activeCloudAccount() != account_) return;
    saveLibrary(document_.activeConnections());
    if (onConnectionsChanged) onConnectionsChanged();
    refreshStatus();
    options_.reloadAllTimelines();
}

void CloudConnectionSyncController::refreshStatus() {
    if (!enabled_) return;
    statusLookupWanted_ = true;
    startStatusLookup();
}

void CloudConnectionSyncController::startStatusLookup() {
    if (statusLookupRunning_ || !statusLookupWanted_ || !enabled_) return;
    statusLookupWanted_ = false;
    statusLookupRunning_ = true;
    // The keyring answers on the writer; what it reveals lands here afterwards, in order. Asked
    // again meanwhile: one more lookup then covers every call, so a burst of calls costs two.
    lookUpCredentials(document_.activeConnections(), [this] {
        statusLookupRunning_ = false;
        refreshStatusNow();
        startStatusLookup();
    });
}

void CloudConnectionSyncController::credentialsMissing(const AccountConnectionRecord& connection) {
    if (!enabled_ || !AccountConnectionRecord::isSupportedProvider(connection.providerRaw)) return;
    const auto entry = document_.entries.find(recordName(connection));
    if (entry == document_.entries.end() || entry->second.value.deleted) return;
    const auto key = credentialFactsKey(entry->second.value.connection);
    if (key != credentialFactsKey(connection)) return;
    // Counted already when the keyring's last answer said so; the count moves by this one alone.
    const auto found = facts_.find(key);
    if (found != facts_.end() && !found->second.usable) return;
    if (found == facts_.end())
        facts_.emplace(key, CredentialFacts{});
    else
        found->second.usable = false;
    ++waitingForCredentials_;
    publish();
}

void CloudConnectionSyncController::refreshStatusNow() {
    if (!enabled_) return;
    if (reconcileDocument()) {
        try {
            saveDocument();
            applyDocumentToLibrary();
            requeuePendingRecords();
        } catch (...) {
            reportFailure(std::current_exception(), false);
        }
    }
    int waiting = 0;
    for (const auto& connection : document_.activeConnections()) {
        if (!AccountConnectionRecord::isSupportedProvider(connection.providerRaw)) continue;
        const auto found = facts_.find(credentialFactsKey(connection));
        if (found != facts_.end() && !found->second.usable) ++waiting;
    }
    waitingForCredentials_ = waiting;
    publish();
}

void CloudConnectionSyncController::libraryDidChange(const std::vector<AccountConnectionRecord>& connections) {
    if (!enabled_ || !account_) return;
    std::set<Uuid> ids;
    for (const auto& connection : connections) ids.insert(connection.id);
    for (const auto& record : document_.activeConnections()) {
        if (!ids.contains(record.id)) document_.recordLocalChange(record, writerID(), true);
    }
    libraryDidGrow(connections);
}

void CloudConnectionSyncController::libraryDidGrow(const std::vector<AccountConnectionRecord>& connections) {
    if (!enabled_ || !account_) return;
    bool unnamed = false;
    for (const auto& connection : connections) {
        if (connection.cloudAccount != account_) continue;
        auto copy = connection;
        fillIdentity(copy);
        if (!copy.identityKey()) unnamed = true;
        document_.recordLocalChange(copy, writerID(), false);
    }
    const bool changed = reconcileDocument();
    try {
        saveDocument();
    } catch (...) {
        reportFailure(std::current_exception(), false);
        return;
    }
    requeuePendingRecords();
    if (changed) {
        applyDocumentToLibrary();
    } else if (unnamed) {
        // The identities above are the writer's latest answers; a status refresh asks the keyring
        // again for connections still without one.
        refreshStatus();
    }
    setPhase("Changes waiting to upload");
}

}  // namespace tallimo
