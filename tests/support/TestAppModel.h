#pragma once
// A central model for view tests and the gallery: isolated from the user's files (its own test
// environment), a hand-drained main queue, a fake clock and a fetch that answers each connection
// with the snapshot set for it. Connections are stored before the model is made.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app/catalog/AppModel.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ManualMainQueue.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo::testing {

class TestAppModel {
public:
    explicit TestAppModel(Date now = Date{700000000});
    ~TestAppModel();

    /// Stores one connection per (service raw value, name) in the library; call before model().
    std::vector<AccountConnectionRecord> storeConnections(const std::vector<std::pair<std::string, std::string>>& list);
    /// What the fetch answers for `connection` from now on (an empty snapshot otherwise).
    void setSnapshot(const Uuid& connection, ConnectionUsageSnapshot snapshot);

    /// Made on first use; its first refresh pass is run at once.
    AppModel& model();
    /// Refreshes every connection and runs the queue until the refresh ended.
    bool refreshAll();

    ManualMainQueue& queue() { return queue_; }
    FakeClock& clock() { return clock_; }
    std::shared_ptr<PreferencesSuite> standard() const { return standard_; }

private:
    TestEnvironment environment_;
    FakeClock clock_;
    ManualMainQueue queue_;
    std::shared_ptr<PreferencesSuite> standard_;
    std::shared_ptr<std::map<Uuid, ConnectionUsageSnapshot>> snapshots_;
    std::shared_ptr<std::mutex> mutex_;
    std::unique_ptr<AppModel> model_;
};

}  // namespace tallimo::testing
