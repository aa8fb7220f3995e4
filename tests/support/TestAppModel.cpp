/*
 * Builds an AppModel whose fetch looks its answers up in a map instead of asking a service.
 * storeConnections fills the library the model is made over, and setSnapshot changes the map under
 * the mutex the fetch also takes. Nothing on the main queue moves by itself, so model() and
 * refreshAll() drain it until the refresh has ended.
 */
#include "tests/support/TestAppModel.h"
#include "tests/support/LibraryFixture.h"

#include <mutex>

#include "core/app/tokens/TokensProfileError.h"

namespace tallimo::testing {

// environment_ is declared before standard_, so it has already moved the container root and reset
// the suites when standard() is called here.
TestAppModel::TestAppModel(Date now)
    : clock_(now),
      standard_(PreferencesSuite::standard()),
      snapshots_(std::make_shared<std::map<Uuid, ConnectionUsageSnapshot>>()),
      mutex_(std::make_shared<std::mutex>()) {}

// Members are destroyed in reverse order: the model goes first, while the queue, clock and
// environment it uses still exist.
TestAppModel::~TestAppModel() = default;

std::vector<AccountConnectionRecord> TestAppModel::storeConnections(
    const std::vector<std::pair<std::string, std::string>>& list) {
    std::vector<AccountConnectionRecord> records;
    for (const auto& [service, name] : list) {
        AccountConnectionRecord record;
        record.id = Uuid::random();
        record.providerRaw = service;
        record.name = name;
        record.createdAt = clock_.now();
        records.push_back(record);
    }
    testing::storeLibrary(records);
    return records;
}

void TestAppModel::setSnapshot(const Uuid& connection, ConnectionUsageSnapshot snapshot) {
    std::lock_guard lock(*mutex_);
    (*snapshots_)[connection] = std::move(snapshot);
}

AppModel& TestAppModel::model() {
    if (model_) return *model_;
    ConnectionCatalog::Options options;
    // Holds the map and mutex by shared pointer, not through `this`, so a fetch that outlives this
    // object still has both.
    options.fetch = [snapshots = snapshots_, mutex = mutex_](const AccountConnectionRecord& connection,
                                                             std::stop_token) {
        std::lock_guard lock(*mutex);
        const auto it = snapshots->find(connection.id);
        return it == snapshots->end() ? ConnectionUsageSnapshot{} : it->second;
    };
    options.reloadTimelines = [](const std::string&) {};
    options.now = [this] { return clock_.now(); };
    auto catalog = std::make_unique<ConnectionCatalog>(queue_, std::move(options));
    model_ = std::make_unique<AppModel>(
        AppModel::Dependencies{queue_, clock_, std::move(catalog),
                               std::make_unique<TokensProfileStore>(
                                   standard_, std::nullopt, nullptr, queue_,
                                   [](const std::string&, TokensProfilePeriod, std::stop_token) -> TokensProfile {
                                       throw TokensProfileError(TokensProfileError::Case::notFound);
                                   },
                                   [](const std::string&) {}),
                               TokensProfileStore::makeDemo(standard_, queue_, clock_), standard_, std::nullopt});
    // The loop's first pass is posted at once; run it and the refresh it starts.
    queue_.drainWhenPosted();
    queue_.drainUntil([this] { return !model_->isRefreshing(); });
    return *model_;
}

bool TestAppModel::refreshAll() {
    auto& shown = model();
    // A refresh already under way may have read older snapshots, so it has to end before the new
    // one starts.
    queue_.drainUntil([&] { return !shown.isRefreshing(); });
    shown.refresh(false);
    return queue_.drainUntil([&] { return !shown.isRefreshing(); });
}

}  // namespace tallimo::testing
