#include "core/app/sync/CloudConnectionSyncController.h"

#include <algorithm>
#include <climits>
#include <set>
#include <utility>
#include "core/platform/BackgroundWriter.h"
#include "core/platform/Crypto.h"
#include "core/platform/Json.h"
#include "core/platform/Keychain.h"
#include "core/platform/Localization.h"
#include "core/platform/Logger.h"
#include "core/platform/ProcessMemory.h"
#include "core/platform/Text.h"
#include "core/platform/WidgetCenter.h"
#include "core/platform/cloud/FolderCloudDatabase.h"
#include "core/services/credentials/ConnectionSecrets.h"

#include "core/app/sync/CloudConnectionSyncSupport.h"

namespace tallimo {

using namespace sync_detail;

// The keyring's answers. The main thread reads only what a lookup last found; a connection no lookup
// has looked at yet keeps its identity until a status refresh has looked. Lookups run on workers,
// apart from the writer that stores the user's data: a rename never waits behind a keyring that is
// slow to answer, and quitting stops a lookup between two reads.

FactsByKey CloudConnectionSyncController::readFacts(const Credentials& credentials,
                                                    const std::vector<AccountConnectionRecord>& records,
                                                    std::stop_token stop) {
    FactsByKey facts;
    // A record's identity and usability look at the same item, and a start asks for every record:
    // the items are read together, once (the keyring searches all of its items at each search).
    const KeychainReadScope reads(
        std::make_shared<KeychainBatch>([&records] { return ConnectionSecrets::refreshQueries(records); }));
    for (const auto& record : records) {
        if (stop.stop_requested()) break;
        const auto key = KeyringFacts::keyOf(record);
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
    // Read in place: a status refresh runs this over the whole library, and copying and sorting
    // every connection each time held the GUI thread with a large one.
    std::vector<AccountConnectionRecord> derived;
    for (const auto& [name, entry] : document.entries) {
        const auto& connection = entry.value.connection;
        if (entry.value.deleted || connection.identityKey()) continue;
        const auto found = facts.find(KeyringFacts::keyOf(connection));
        if (found == facts.end() || found->second.identity == connection.accountIdentity) continue;
        derived.push_back(connection);
        derived.back().accountIdentity = found->second.identity;
    }
    for (const auto& connection : derived) document.recordLocalChange(connection, writer, false);
    bool changed = !derived.empty();
    // The ordered look for duplicates only when an account is held twice.
    std::set<std::string> accounts;
    const bool duplicated = std::any_of(document.entries.begin(), document.entries.end(), [&](const auto& entry) {
        if (entry.second.value.deleted) return false;
        auto key = entry.second.value.connection.identityKey();
        return key && !accounts.insert(std::move(*key)).second;
    });
    if (duplicated && document.retireDuplicateAccounts(writer)) changed = true;
    return changed;
}

void CloudConnectionSyncController::lookUpCredentials(std::vector<AccountConnectionRecord> records, Done then) {
    // The keyring shows a cloud library's credentials only while that library is active: answers
    // read before (say, for the records of the first download) are used once and not kept.
    const bool keep = status_.enabled;
    jobs_.run([credentials = options_.credentials,
               records = std::move(records)](std::stop_token stop) { return readFacts(credentials, records, stop); },
              [this, keep, g = generation_, then = std::move(then)](FactsByKey facts) {
                  std::vector<std::string> added;
                  for (auto& [key, value] : facts) {
                      if (!facts_.contains(key)) added.push_back(key);
                      facts_.set(key, std::move(value));
                  }
                  then();
                  if (!keep || !status_.enabled || generation_ != g) {
                      for (const auto& key : added) facts_.erase(key);
                  }
              });
}

void CloudConnectionSyncController::fillIdentity(AccountConnectionRecord& connection) const {
    if (connection.identityKey()) return;
    if (const auto* found = facts_.find(KeyringFacts::keyOf(connection))) connection.accountIdentity = found->identity;
}

bool CloudConnectionSyncController::reconcileDocument() { return reconcile(document_, facts_.all(), writerID()); }

void CloudConnectionSyncController::requeuePendingRecords() {
    if (!status_.enabled) return;
    std::vector<std::string> names;
    for (const auto& [name, entry] : document_.entries) {
        if (entry.pending) names.push_back(name);
    }
    if (!names.empty() && engine_) engine_->addPendingRecordSaves(names);
}

void CloudConnectionSyncController::applyDocumentToLibrary() {
    // No synced library is active: the activation stores the document's when it comes.
    if (!storesLibrary()) {
        libraryBehind_ = false;
        return;
    }
    const auto records = documentLibrary();
    // With the rows that changed it, in one transaction.
    try {
        storeChanges(records);
    } catch (...) {
        reportFailure(std::current_exception(), false);
        return;
    }
    libraryBehind_ = false;
    libraryStored(records);
}

void CloudConnectionSyncController::libraryStored(const Library& records) {
    if (onConnectionsChanged) {
        storedLibrary_ = records;
        onConnectionsChanged();
        storedLibrary_ = nullptr;
    }
    // The old library, its text and what reading it took are freed by now: handed back, not kept
    // by the allocator to add to the next peak (the records of a large library are megabytes).
    // Behind the library's own write, and off the GUI thread: a trim of a large heap takes a while.
    writer_.post([] { releaseFreedMemory(); });
    refreshStatus();
    options_.reloadAllTimelines();
}

void CloudConnectionSyncController::refreshStatus() {
    if (!status_.enabled) return;
    statusLookupWanted_ = true;
    startStatusLookup();
}

void CloudConnectionSyncController::startStatusLookup() {
    if (statusLookupRunning_ || !statusLookupWanted_ || !status_.enabled) return;
    statusLookupWanted_ = false;
    const auto inputs = statusInputs();
    if (statusSettledFor_ == inputs) return;
    // Only what the keyring has not answered for since it last changed: a settled sync asks nothing.
    std::vector<AccountConnectionRecord> unknown;
    std::set<std::string> asked;
    for (const auto& [name, entry] : document_.entries) {
        if (entry.value.deleted) continue;
        const auto& connection = entry.value.connection;
        const auto key = KeyringFacts::keyOf(connection);
        if (facts_.contains(key) || !asked.insert(key).second) continue;
        // Without the name, which no lookup reads: names may be long, and every record may be asked.
        unknown.push_back(connection.withoutName());
    }
    if (unknown.empty()) {
        refreshStatusNow();
        // Nothing to ask and nothing changed: so it stays until the document or an answer changes.
        if (statusInputs() == inputs) statusSettledFor_ = inputs;
        return;
    }
    statusLookupRunning_ = true;
    // Asked again meanwhile: one more lookup then covers every call, so a burst of calls costs two.
    lookUpCredentials(std::move(unknown), [this] {
        statusLookupRunning_ = false;
        refreshStatusNow();
        startStatusLookup();
    });
}

void CloudConnectionSyncController::credentialsMissing(const AccountConnectionRecord& connection) {
    if (!status_.enabled || !AccountConnectionRecord::isSupportedProvider(connection.providerRaw)) return;
    const auto entry = document_.entries.find(recordName(connection));
    if (entry == document_.entries.end() || entry->second.value.deleted) return;
    const auto key = KeyringFacts::keyOf(entry->second.value.connection);
    if (key != KeyringFacts::keyOf(connection)) return;
    // Counted already when the keyring's last answer said so; the count moves by this one alone.
    const auto* found = facts_.find(key);
    if (found && !found->usable) return;
    auto facts = found ? *found : CredentialFacts{};
    facts.usable = false;
    facts_.set(key, std::move(facts));
    ++status_.waitingForCredentials;
    publish();
}

void CloudConnectionSyncController::credentialsFound(const AccountConnectionRecord& connection) {
    if (!status_.enabled) return;
    const auto key = KeyringFacts::keyOf(connection);
    const auto* found = facts_.find(key);
    if (!found || found->usable) return;
    // Signed in here since the keyring last said otherwise: the next lookup reads this one again.
    facts_.erase(key);
    refreshStatus();
}

void CloudConnectionSyncController::refreshStatusNow() {
    if (!status_.enabled) return;
    if (reconcileDocument()) {
        applyDocumentToLibrary();
        try {
            saveDocument();
            requeuePendingRecords();
        } catch (...) {
            reportFailure(std::current_exception(), false);
        }
    }
    int waiting = 0;
    for (const auto& [name, entry] : document_.entries) {
        const auto& connection = entry.value.connection;
        if (entry.value.deleted || !AccountConnectionRecord::isSupportedProvider(connection.providerRaw)) continue;
        const auto* found = facts_.find(KeyringFacts::keyOf(connection));
        if (found && !found->usable) ++waiting;
    }
    if (waiting == status_.waitingForCredentials) return;
    status_.waitingForCredentials = waiting;
    publish();
}

void CloudConnectionSyncController::recordLibrary(const std::vector<AccountConnectionRecord>& connections,
                                                  bool partial) {
    if (!status_.enabled || !account_) return;
    if (!partial) {
        // The whole library: what it lacks was removed.
        std::set<Uuid> ids;
        for (const auto& connection : connections) ids.insert(connection.id);
        for (const auto& record : document_.activeConnections()) {
            if (!ids.contains(record.id)) document_.recordLocalChange(record, writerID(), true);
        }
    }
    bool unnamed = false;
    bool forgotten = false;
    // The catalog's list holds what the synced library does not: another account's record, an
    // identity filled in here, an edit of a removed connection (which stays removed).
    bool differs = false;
    for (const auto& connection : connections) {
        if (connection.cloudAccount != account_) {
            differs = true;
            continue;
        }
        auto copy = connection;
        fillIdentity(copy);
        // A changed record may come with new credentials (a reconnect): the keyring is asked again.
        const auto entry = document_.entries.find(recordName(copy));
        if (entry == document_.entries.end() || entry->second.value.connection != copy) {
            if (facts_.erase(KeyringFacts::keyOf(copy))) forgotten = true;
        }
        if (!copy.identityKey()) unnamed = true;
        document_.recordLocalChange(copy, writerID(), false);
        const auto& kept = document_.entries.at(recordName(copy)).value;
        differs = differs || kept.deleted || kept.connection != connection;
    }
    // The library and the sync state of the change are stored in one transaction: when more changed
    // than the catalog's edit (or a fetch under way changed the document), the synced library
    // takes its place.
    const bool reconciled = reconcileDocument();
    const bool changed = reconciled || libraryBehind_ || differs;
    store_.setKeepAside(partial);
    if (changed || partial) applyDocumentToLibrary();
    try {
        if (!(changed || partial) && storesLibrary()) {
            storeChanges(std::make_shared<const std::vector<AccountConnectionRecord>>(connections));
        } else {
            saveDocument();
        }
    } catch (...) {
        reportFailure(std::current_exception(), false);
        return;
    }
    requeuePendingRecords();
    if (!reconciled && !partial && (unnamed || forgotten)) {
        // The identities above are the keyring's latest answers; a status refresh asks it about
        // connections still without one, and about the changed ones.
        refreshStatus();
    }
    setPhase("Changes waiting to upload");
}

}  // namespace tallimo
