#pragma once
// The cloud database of engine-rule tests: one store that several simulated computers share, with
// change tags and compare-and-swap on save (a stale tag is refused with serverRecordChanged and the
// stored record), a removable zone, change notices to every observer, and failures of any code
// injected for the next calls. Thread-safe.
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/platform/cloud/CloudDatabase.h"

namespace tallimo::testing {

class InMemoryCloudDatabase final : public CloudDatabase {
public:
    enum class Operation { account, fetch, send };

    CloudAccount account(std::stop_token stop) override;
    CloudFetchResult fetchChanges(const std::string& zone, const std::optional<Bytes>& token,
                                  std::stop_token stop) override;
    CloudSendResult send(const std::string& zone, const CloudSendRequest& request, std::stop_token stop) override;
    std::uint64_t addChangeObserver(ChangeObserver observer) override;
    void removeChangeObserver(std::uint64_t id) override;

    /// The account that account() reports (available, "user-1" at first).
    void setAccount(CloudAccount account);
    /// The next call of `operation` throws `error` (queued: one error per call).
    void failNext(Operation operation, CloudError error);
    /// The next save of `recordName` is refused with `error`.
    void failNextSave(const std::string& recordName, CloudError error);
    /// Removes the zone and its records, as a user clearing the stored data would; notifies.
    void deleteZone(const std::string& zone);
    /// Stores `payload` under `recordName` as another writer would (new tag); no notice.
    void putRecord(const std::string& zone, const std::string& recordName, const Bytes& payload);
    /// The stored record, if any.
    std::optional<CloudRecord> record(const std::string& zone, const std::string& recordName) const;
    int sendCount() const;

private:
    struct Zone {
        std::map<std::string, std::pair<CloudRecord, std::uint64_t>> records;  // record, change sequence
    };
    void notify();
    std::optional<CloudError> takeFailure(Operation operation);

    mutable std::mutex mutex_;
    CloudAccount account_{CloudAccountStatus::available, "user-1"};
    std::map<std::string, Zone> zones_;
    std::map<std::string, std::uint64_t> zoneDeletedAt_;
    std::uint64_t sequence_ = 0;
    std::uint64_t nextTag_ = 0;
    std::map<Operation, std::deque<CloudError>> failures_;
    std::map<std::string, std::deque<CloudError>> saveFailures_;
    std::map<std::uint64_t, ChangeObserver> observers_;
    std::uint64_t nextObserver_ = 0;
    int sendCount_ = 0;
};

}  // namespace tallimo::testing
