#include "core/app/sync/CloudConnectionSyncController.h"

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <tuple>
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

// Records.

SyncedConnection CloudConnectionSyncController::decodeRecord(const CloudRecord& record,
                                                             const std::optional<std::string>& account) {
    if (record.recordType != kRecordType || !record.payload) throw SyncFailure(localized(kUnreadableRecord));
    SyncedConnection value = SyncedConnection::decoded(*record.payload);
    if (record.recordName != recordName(value.connection) || value.revision < 1 || value.revision == INT64_MAX)
        throw SyncFailure(localized(kUnreadableRecord));
    value.connection.cloudAccount = account;
    value.connection.usesLegacyCredentials = false;
    return value;
}

SyncedConnection CloudConnectionSyncController::decodeRecord(const CloudRecord& record) const {
    return decodeRecord(record, account_);
}

std::vector<CloudRecord> CloudConnectionSyncController::nextRecordZoneChangeBatch(ConnectionSyncEngine& engine) {
    if (engine_.get() != &engine || !status_.enabled || isDemoMode) return {};
    std::vector<std::string> examined(
        engine.pendingRecordSaves().begin(),
        engine.pendingRecordSaves().begin() + static_cast<std::ptrdiff_t>(std::min(engine.pendingRecordSaves().size(),
                                                                                   ConnectionSyncEngine::kBatchLimit)));
    std::vector<CloudRecord> records;
    sendingNames_.clear();
    bool noted = false;
    for (const auto& name : examined) {
        const auto found = document_.entries.find(name);
        if (found == document_.entries.end() || !found->second.pending) {
            engine.removePendingRecordSave(name);
            continue;
        }
        CloudRecord record{name, kRecordType, std::nullopt, found->second.systemFields.value_or(Bytes{})};
        try {
            record.payload = found->second.value.encoded();
        } catch (...) {
            recordCycleFailure(std::current_exception());
            return {};
        }
        auto digest = sha256(*record.payload);
        if (found->second.sentDigest != digest) {
            found->second.sentDigest = std::move(digest);
            document_.changed.insert(name);
            noted = true;
        }
        sendingNames_.push_back(name);
        records.push_back(std::move(record));
    }
    // Stored before the send starts (the engine waits for it, beforeSending): even when the app
    // dies half way, what this computer wrote there is known as its own after the restart.
    if (noted) {
        try {
            saveNow();
        } catch (...) {
            recordCycleFailure(std::current_exception());
            return {};
        }
    }
    return records;
}

void CloudConnectionSyncController::prepareRecords(const std::vector<CloudRecord>& records,
                                                   const std::vector<std::optional<SyncedConnection>>& values,
                                                   ConnectionSyncEngine& engine, std::function<void()> ready) {
    std::vector<AccountConnectionRecord> unnamed;
    if (engine_.get() == &engine) {
        for (std::size_t i = 0; i < records.size(); ++i) {
            // What the fetch's worker read, without the name no lookup reads; the rest read here.
            if (i < values.size() && values[i]) {
                if (!values[i]->connection.identityKey()) unnamed.push_back(values[i]->connection.withoutName());
                continue;
            }
            try {
                auto value = decodeRecord(records[i]);
                if (!value.connection.identityKey()) unnamed.push_back(std::move(value.connection));
            } catch (...) {
                // Refused with its event, as before.
            }
        }
    }
    if (unnamed.empty()) return ready();
    lookUpCredentials(std::move(unnamed), std::move(ready));
}

void CloudConnectionSyncController::handleEvent(SyncEngineEvent& event, ConnectionSyncEngine& engine) {
    if (engine_.get() != &engine) return;
    using Kind = SyncEngineEvent::Kind;
    try {
        switch (event.kind) {
            case Kind::stateUpdate:
                document_.engineState = event.stateSerialization;
                saveDocument();
                break;
            case Kind::fetchedDatabaseChanges:
                onFetchedDatabaseChanges(event);
                break;
            case Kind::fetchedRecordZoneChanges:
                onFetchedRecordZoneChanges(event, engine);
                break;
            case Kind::sentDatabaseChanges:
                if (!event.savedZones.empty()) {
                    sentChanges_ = true;
                    noteZoneSeen();
                }
                if (!event.failedZoneSaves.empty())
                    recordCycleFailure(std::make_exception_ptr(event.failedZoneSaves.front()));
                break;
            case Kind::sentRecordZoneChanges:
                onSentRecordZoneChanges(event);
                break;
            case Kind::willFetchChanges:
                fetchNotice_.reset();
                fetchUnreadable_.clear();
                fetchMisplaced_.clear();
                fetchOverLimit_ = false;
                fetching_ = true;
                needsSuccessfulFetch_ = true;
                fetchFailed_ = false;
                receivedFetchResult_ = false;
                status_.phase = localized("Downloading connections…");
                updateBusy();
                break;
            case Kind::didFetchRecordZoneChanges:
                onDidFetchRecordZoneChanges(event);
                break;
            case Kind::didFetchChanges:
                onDidFetchChanges(engine);
                break;
            case Kind::willSendChanges:
                sending_ = true;
                sendFailed_ = false;
                sentChanges_ = false;
                status_.phase = localized("Uploading changes…");
                updateBusy();
                break;
            case Kind::didSendChanges:
                sending_ = false;
                updateBusy();
                if (!sendFailed_ && sentChanges_) markUpToDateIfSettled();
                break;
        }
    } catch (...) {
        // Fetched records that were not stored (a failed save) come again with the next fetch.
        if (event.kind == Kind::fetchedRecordZoneChanges) engine.refetchAllLater();
        recordCycleFailure(std::current_exception());
    }
}

void CloudConnectionSyncController::onFetchedDatabaseChanges(const SyncEngineEvent& event) {
    receivedFetchResult_ = true;
    if (std::find(event.deletedZones.begin(), event.deletedZones.end(), kZoneName) == event.deletedZones.end()) return;
    ConnectionSyncDocument fresh;
    fresh.migratedLocal = true;
    document_ = std::move(fresh);
    store_.replaceRows();
    saveDocument();
    cycleError_ = std::make_exception_ptr(SyncFailure(localized(kZoneRemoved)));
    turnSyncOff();
    setErrorMessage(localized(kZoneRemoved));
}

void CloudConnectionSyncController::onFetchedRecordZoneChanges(SyncEngineEvent& event, ConnectionSyncEngine& engine) {
    receivedFetchResult_ = true;
    // Nothing new: the document, the library and the widgets stay as they are (but for what the
    // fetch's earlier pages changed).
    if (event.modifications.empty() && event.deletions.empty() && event.own.empty()) {
        noteOmissions(fetchUnreadable_, fetchMisplaced_, event.omitted, fetchOverLimit_);
        if (!event.moreToCome && libraryBehind_) {
            applyDocumentToLibrary();
            saveDocument();
        }
        return;
    }
    // Another computer writing this computer's folder: this one moves to a folder of its own, and
    // what the other wrote there is read as that computer's from now on.
    std::vector<CloudRecord> modifications;
    std::optional<std::string> copied;
    if (twinWrote(event.own)) {
        copied = takeNewWriter(engine);
        modifications = event.modifications;
        for (auto record : event.own) {
            record.writer = *copied;
            modifications.push_back(std::move(record));
        }
    }
    const auto& fetched = modifications.empty() ? event.modifications : modifications;
    const std::string writer = writerID();
    // The worker's values are the event's own; the records the values were taken from lost
    // their payload, so they are read from the values (and moved from them: each may be large).
    FetchedValues read = readFetched(fetched, event.values, engine);
    // What the fetch can change, noted before it is applied: the version, tag and state of each
    // entry it names (a version is its revision and writer: the conflict rule keeps the version
    // held when those are the same), and how many entries are live or pending, which a connection
    // retired as a duplicate changes.
    using Mark = std::optional<std::tuple<bool, std::int64_t, std::string, std::optional<Bytes>, bool>>;
    const auto markOf = [this](const std::string& name) -> Mark {
        const auto found = document_.entries.find(name);
        if (found == document_.entries.end()) return std::nullopt;
        const auto& entry = found->second;
        return std::tuple{entry.value.deleted, entry.value.revision, entry.value.writer, entry.systemFields,
                          entry.pending};
    };
    const auto counts = [this] {
        std::size_t live = 0, pending = 0;
        for (const auto& [name, entry] : document_.entries) {
            if (!entry.value.deleted) ++live;
            if (entry.pending) ++pending;
        }
        return std::tuple{document_.entries.size(), live, pending};
    };
    std::map<std::string, Mark> marks;
    for (const auto* record : read.applied) marks.emplace(record->recordName, markOf(record->recordName));
    for (const auto& name : event.deletions) marks.emplace(name, markOf(name));
    const auto countsBefore = counts();
    document_.applyFetchedRecords(std::move(read.values), writer);
    for (const auto* record : read.applied) {
        // Where each writer keeps its own copy, another writer's version that wins here lives in
        // that writer's folder already: this computer does not write it again.
        if (record->writer.empty()) continue;
        const auto found = document_.entries.find(record->recordName);
        if (found != document_.entries.end() && found->second.pending && found->second.value.writer != writer) {
            found->second.pending = false;
            document_.changed.insert(found->first);
        }
    }
    for (const auto& name : event.deletions) {
        const auto found = document_.entries.find(name);
        if (found == document_.entries.end()) continue;
        found->second.value.deleted = true;
        found->second.pending = false;
        document_.changed.insert(name);
    }
    // Once the other computer's versions are merged, every version made under the shared
    // identifier goes out again from the new folder. The revisions stay, so a newer version
    // elsewhere still wins.
    if (copied) {
        for (auto& [name, entry] : document_.entries) {
            if (entry.value.writer != *copied) continue;
            entry.value.writer = writer;
            entry.pending = true;
            document_.changed.insert(name);
        }
    }
    // A large fetch comes in batches: what the notice names is what the whole fetch left out.
    fetchUnreadable_.insert(fetchUnreadable_.end(), read.unreadable.begin(), read.unreadable.end());
    fetchMisplaced_.insert(fetchMisplaced_.end(), read.misplaced.begin(), read.misplaced.end());
    fetchOverLimit_ = fetchOverLimit_ || read.overLimit;
    noteOmissions(fetchUnreadable_, fetchMisplaced_, event.omitted, fetchOverLimit_);
    bool changed = copied.has_value() || counts() != countsBefore;
    for (const auto& [name, mark] : marks) changed = changed || markOf(name) != mark;
    if (changed) libraryBehind_ = true;
    // The library with the rows the whole fetch changed, once, in one transaction, after its last
    // page (only the rows when the cloud library is not the active one yet): a large fetch's
    // pages keep the window answering, and rewriting the library for each of them cost its size
    // once per page. Each page writes the text of its own rows meanwhile.
    if (event.moreToCome) return encodeChangedRows();
    if (libraryBehind_) {
        // The next fetch waits for this one's library to land.
        holdEngineForStore_ = true;
        applyDocumentToLibrary();
        holdEngineForStore_ = false;
        saveDocument();
    }
    requeuePendingRecords();
}

CloudConnectionSyncController::FetchedValues CloudConnectionSyncController::readFetched(
    const std::vector<CloudRecord>& fetched, std::vector<std::optional<SyncedConnection>>& decoded,
    ConnectionSyncEngine& engine) {
    // Every readable record is applied; each unreadable one is left out, named to the user, and
    // comes again with the next fetch (the engine's token stops before it).
    FetchedValues read;
    std::size_t live =
        static_cast<std::size_t>(std::count_if(document_.entries.begin(), document_.entries.end(),
                                               [](const auto& entry) { return !entry.second.value.deleted; }));
    // Decoded first: the connections a fetch removes make room for the ones it brings.
    std::vector<std::optional<SyncedConnection>> values(fetched.size());
    for (std::size_t i = 0; i < fetched.size(); ++i) {
        if (i < decoded.size() && decoded[i]) {
            values[i] = std::move(decoded[i]);
        } else {
            try {
                values[i] = decodeRecord(fetched[i]);
            } catch (...) {
            }
        }
        const auto& value = values[i];
        if (!value || !value->deleted || (!fetched[i].writer.empty() && value->writer != fetched[i].writer)) continue;
        const auto entry = document_.entries.find(fetched[i].recordName);
        if (entry != document_.entries.end() && !entry->second.value.deleted && live > 0) --live;
    }
    for (std::size_t i = 0; i < fetched.size(); ++i) {
        const auto& record = fetched[i];
        auto& value = values[i];
        // Each writer's folder holds only versions that writer made.
        const bool foreign = value && !record.writer.empty() && value->writer != record.writer;
        if (!value || foreign) {
            (foreign ? read.misplaced : read.unreadable).push_back(placeOf(record));
            engine.refetchLater(record);
            continue;
        }
        if (!value->deleted && !document_.entries.contains(record.recordName)) {
            // A connection new to this computer beyond the limit waits in the folder.
            if (live >= options_.maxSyncedConnections) {
                read.overLimit = true;
                engine.refetchLater(record);
                continue;
            }
            ++live;
        }
        fillIdentity(value->connection);
        read.values.emplace_back(std::move(*value), record.changeTag);
        read.applied.push_back(&record);
    }
    return read;
}

void CloudConnectionSyncController::onSentRecordZoneChanges(const SyncEngineEvent& event) {
    if (!event.savedRecords.empty()) sentChanges_ = true;
    for (const auto& record : event.savedRecords) {
        document_.applySavedRecord(decodeRecord(record), record.changeTag);
    }
    // A saved record changes only its tag and whether it waits; the library changes only with a
    // stored version merged in its place. (Rewriting a large library for each batch sent held the
    // GUI thread batch after batch.)
    bool merged = false;
    for (const auto& [name, error] : event.failedRecordSaves) {
        if (error.code() == static_cast<int>(CloudErrorCode::serverRecordChanged) && error.serverRecord) {
            auto value = decodeRecord(*error.serverRecord);
            fillIdentity(value.connection);
            document_.applyFetchedRecord(value, error.serverRecord->changeTag);
            document_.retireDuplicateAccounts(writerID());
            merged = true;
        } else {
            recordCycleFailure(std::make_exception_ptr(error));
        }
    }
    if (merged) applyDocumentToLibrary();
    saveDocument();
    requeuePendingRecords();
}

void CloudConnectionSyncController::onDidFetchRecordZoneChanges(const SyncEngineEvent& event) {
    if (!event.error) return noteZoneSeen();
    CloudError storage(0);
    const auto* cloud = cloudErrorOf(event.error, storage);
    if (cloud && cloud->code() == static_cast<int>(CloudErrorCode::zoneNotFound)) return;
    needsSuccessfulFetch_ = true;
    recordCycleFailure(event.error);
}

void CloudConnectionSyncController::onDidFetchChanges(ConnectionSyncEngine& engine) {
    fetching_ = false;
    updateBusy();
    if (fetchFailed_ || !receivedFetchResult_) {
        if (!manualSyncInProgress_) {
            status_.waitingForAutomaticRetry = true;
            publish();
        }
        return;
    }
    needsSuccessfulFetch_ = false;
    if (manualSyncInProgress_) return markUpToDateIfSettled();
    activateCloudLibrary([this, current = &engine](std::exception_ptr error) {
        if (engine_.get() != current) return;
        if (error) return recordCycleFailure(error);
        markUpToDateIfSettled();
    });
}

bool CloudConnectionSyncController::twinWrote(const std::vector<CloudRecord>& own) const {
    const std::string writer = defaults_ ? defaults_->string(kWriterKey).value_or(std::string()) : std::string();
    for (const auto& record : own) {
        std::optional<SyncedConnection> value;
        try {
            value = decodeRecord(record);
        } catch (...) {
            continue;
        }
        if (value->writer != writer) continue;  // misplaced, not a version of this identity
        // What this computer last wrote there carries the tag it noted, or is the version it holds
        // (written, but the document not saved since); anything else another computer wrote. A
        // document from before the tags were noted tells only by revision.
        const auto found = document_.entries.find(record.recordName);
        if (found == document_.entries.end()) return true;
        const auto& entry = found->second;
        if (entry.value == *value) continue;
        if (record.payload && entry.sentDigest == sha256(*record.payload)) continue;
        if (entry.writtenTag ? record.changeTag != *entry.writtenTag : value->revision > entry.value.revision)
            return true;
    }
    return false;
}

std::string CloudConnectionSyncController::takeNewWriter(ConnectionSyncEngine& engine) {
    const std::string copied = writerID();
    const std::string fresh = Uuid::random().uuidString();
    if (defaults_) defaults_->setString(kWriterKey, fresh);
    syncLog().error("Another computer syncs with this computer's writer identifier; this one took a new one");
    document_.engineState.reset();
    engine.replaceDatabase(database());
    identityNotice_ = localized(kTwinFound);
    return copied;
}

void CloudConnectionSyncController::noteZoneSeen() {
    if (document_.zoneSeen) return;
    document_.zoneSeen = true;
    saveDocument();
}

void CloudConnectionSyncController::markUpToDateIfSettled() {
    if (manualSyncInProgress_ || fetching_ || sending_ || !status_.enabled || needsSuccessfulFetch_ || !engine_) return;
    if (engine_->hasPendingDatabaseChanges() || !engine_->pendingRecordSaves().empty()) return;
    if (document_.pendingCount() > 0) return;
    document_.lastSynced = clock_.now();
    saveDocument();
    publishSettled();
    refreshStatus();
}

void CloudConnectionSyncController::publishSettled() {
    // What the last fetch left out stays in view until a fetch reads it.
    status_.errorMessage = fetchNotice_;
    status_.waitingForAutomaticRetry = false;
    status_.phase = localized(fetchNotice_ ? "Sync needs attention" : "Connections are up to date");
    publish();
}

std::string CloudConnectionSyncController::placeOf(const CloudRecord& record) {
    return record.place.empty() ? record.recordName : record.place;
}

}  // namespace tallimo
