/*
 * Simulates a cloud record store with zones, change tags and incremental fetches. A single
 * counter, sequence_, numbers every stored record and zone deletion across all zones, and a change
 * token is that counter as text, so a fetch returns what was numbered after its token. Account,
 * fetch and send calls first give way to a stop request, then to a queued failure, and only then
 * touch the data. Observers are called once the mutex is released.
 */
#include "tests/support/InMemoryCloudDatabase.h"

#include <vector>

#include "core/platform/Clock.h"

namespace tallimo::testing {

CloudAccount InMemoryCloudDatabase::account(std::stop_token stop) {
    throwIfStopRequested(stop);
    // takeFailure() locks the mutex itself, so it has to run before the lock below.
    if (auto failure = takeFailure(Operation::account)) throw *failure;
    std::lock_guard lock(mutex_);
    return account_;
}

CloudFetchResult InMemoryCloudDatabase::fetchChanges(const std::string& zone, const std::optional<Bytes>& token,
                                                     std::stop_token stop) {
    throwIfStopRequested(stop);
    if (auto failure = takeFailure(Operation::fetch)) throw *failure;
    std::lock_guard lock(mutex_);
    std::uint64_t since = 0;
    // Without a token, or with an empty one, since stays 0 and all records of the zone are
    // returned. Other tokens must be numbers, as std::stoull throws otherwise.
    if (token && !token->empty()) since = std::stoull(*token);
    CloudFetchResult result;
    const auto deleted = zoneDeletedAt_.find(zone);
    // A client with token "2" that fetches after a deletion numbered 3 is told of it (2 < 3) and
    // gets a token of at least "3", so the next fetch does not report it again. A first fetch
    // without a token has nothing to lose and is not told. If the zone was created again since,
    // the new records come in the same result.
    if (deleted != zoneDeletedAt_.end() && token && since < deleted->second) result.zoneDeleted = true;
    const auto found = zones_.find(zone);
    if (found == zones_.end()) {
        result.zoneNotFound = true;
    } else {
        for (const auto& [name, stored] : found->second.records) {
            if (stored.second > since) result.modified.push_back(stored.first);
        }
    }
    result.changeToken = std::to_string(sequence_);
    return result;
}

CloudSendResult InMemoryCloudDatabase::send(const std::string& zone, const CloudSendRequest& request,
                                            std::stop_token stop) {
    throwIfStopRequested(stop);
    if (auto failure = takeFailure(Operation::send)) throw *failure;
    CloudSendResult result;
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        ++sendCount_;
        // Done before the lookup below, so records in the same request can go into the new zone.
        // An existing zone keeps its records.
        if (request.saveZone) {
            zones_.try_emplace(zone);
            result.zoneSaved = true;
        }
        const auto found = zones_.find(zone);
        for (const auto& record : request.records) {
            // Scripted save failures go by record name in any zone and come before the zone and
            // tag checks. Each one fails a single save, while the request's other records go on.
            auto& queued = saveFailures_[record.recordName];
            if (!queued.empty()) {
                result.failed.emplace_back(record.recordName, queued.front());
                queued.pop_front();
                continue;
            }
            if (found == zones_.end()) {
                result.failed.emplace_back(record.recordName, CloudError(CloudErrorCode::zoneNotFound));
                continue;
            }
            auto& records = found->second.records;
            const auto existing = records.find(record.recordName);
            // Optimistic locking: if the store holds "tag-1", a save carrying "tag-1" succeeds and
            // gets a new tag, and a second client still sending "tag-1" receives the conflict with
            // the stored record to merge from. A name not stored yet is accepted with any tag.
            if (existing != records.end() && existing->second.first.changeTag != record.changeTag) {
                CloudError conflict(CloudErrorCode::serverRecordChanged);
                conflict.serverRecord = existing->second.first;
                result.failed.emplace_back(record.recordName, std::move(conflict));
                continue;
            }
            CloudRecord stored = record;
            stored.changeTag = "tag-" + std::to_string(++nextTag_);
            records[record.recordName] = {stored, ++sequence_};
            result.saved.push_back(std::move(stored));
            changed = true;
        }
    }
    // Outside the block above, because notify() takes the mutex again. Saving just a zone, or
    // having every record fail, notifies nobody.
    if (changed) notify();
    return result;
}

std::uint64_t InMemoryCloudDatabase::addChangeObserver(ChangeObserver observer) {
    std::lock_guard lock(mutex_);
    observers_[++nextObserver_] = std::move(observer);
    return nextObserver_;
}

void InMemoryCloudDatabase::removeChangeObserver(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    observers_.erase(id);
}

void InMemoryCloudDatabase::setAccount(CloudAccount account) {
    std::lock_guard lock(mutex_);
    account_ = std::move(account);
}

void InMemoryCloudDatabase::failNext(Operation operation, CloudError error) {
    std::lock_guard lock(mutex_);
    failures_[operation].push_back(std::move(error));
}

void InMemoryCloudDatabase::failNextSave(const std::string& recordName, CloudError error) {
    std::lock_guard lock(mutex_);
    saveFailures_[recordName].push_back(std::move(error));
}

void InMemoryCloudDatabase::deleteZone(const std::string& zone) {
    {
        std::lock_guard lock(mutex_);
        zones_.erase(zone);
        // Kept even if the zone is created again, so clients with older tokens still learn of the
        // deletion.
        zoneDeletedAt_[zone] = ++sequence_;
    }
    notify();
}

// Writes as if from another device: it creates the zone if needed, skips the tag check and does
// not notify observers, so a test sees the change on its next fetch.
void InMemoryCloudDatabase::putRecord(const std::string& zone, const std::string& recordName, const Bytes& payload) {
    std::lock_guard lock(mutex_);
    CloudRecord record{recordName, "Connection", payload, "tag-" + std::to_string(++nextTag_)};
    zones_[zone].records[recordName] = {record, ++sequence_};
}

std::optional<CloudRecord> InMemoryCloudDatabase::record(const std::string& zone, const std::string& recordName) const {
    std::lock_guard lock(mutex_);
    const auto found = zones_.find(zone);
    if (found == zones_.end()) return std::nullopt;
    const auto record = found->second.records.find(recordName);
    if (record == found->second.records.end()) return std::nullopt;
    return record->second.first;
}

// Counts sends that got past the stop check and queued failures, even if all their records failed.
int InMemoryCloudDatabase::sendCount() const {
    std::lock_guard lock(mutex_);
    return sendCount_;
}

void InMemoryCloudDatabase::notify() {
    // Working on copies lets an observer call back into the database or remove itself. One removed
    // during the round may still be called once.
    std::vector<ChangeObserver> observers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, observer] : observers_) observers.push_back(observer);
    }
    for (const auto& observer : observers) observer();
}

// Hands out queued failures in the order they were added, one per call, and nullopt when none is
// left.
std::optional<CloudError> InMemoryCloudDatabase::takeFailure(Operation operation) {
    std::lock_guard lock(mutex_);
    auto& queued = failures_[operation];
    if (queued.empty()) return std::nullopt;
    CloudError error = queued.front();
    queued.pop_front();
    return error;
}

}  // namespace tallimo::testing
