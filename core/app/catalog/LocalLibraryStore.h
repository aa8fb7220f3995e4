#pragma once
// The store of the connection library while sync does not store it: the active library's key of the
// shared suite, published at once and written behind on the writer, with the backup of unreadable
// bytes in the same transaction. A store the disk refused is owed: it is stored again with the next
// store, and by itself every kStoreRetrySeconds until one lands; meanwhile failure() says why. Values
// handed with a store go in each store's transaction until one of them lands. Main thread only; the
// outcome of each store comes back through the main queue.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/sync/LibraryStore.h"
#include "core/platform/Clock.h"
#include "core/platform/MainQueue.h"
#include "core/platform/Preferences.h"
#include "core/platform/Timer.h"
#include "core/platform/WorkerJobs.h"
#include "core/services/credentials/AccountConnectionRecord.h"

namespace tallimo {

class LocalLibraryStore final : public LibraryStore {
public:
    using Library = std::shared_ptr<const std::vector<AccountConnectionRecord>>;
    /// Seconds between two tries to store a library the disk refused (until a store lands).
    static constexpr double kStoreRetrySeconds = 30;

    /// `library` gives the library as it is now (a retry stores the newest); `stillLocal` is asked
    /// before a retry: false once the sync stores the library instead. `failureChanged` hears
    /// every change of failure().
    LocalLibraryStore(MainQueue& mainQueue, Clock& clock, std::shared_ptr<PreferencesSuite> suite,
                      std::function<Library()> library, std::function<bool()> stillLocal,
                      std::function<void(const std::optional<std::string>&)> failureChanged);
    LocalLibraryStore(const LocalLibraryStore&) = delete;
    LocalLibraryStore& operator=(const LocalLibraryStore&) = delete;

    /// Stores `records`, the library as it is now, as the active library (`grown` changes nothing
    /// here: the whole list is stored), with `with` and what earlier stores' values still owe.
    void store(const std::vector<AccountConnectionRecord>& records, bool grown, PublishedPreferences with) override;
    /// The sync stores the library from now on (and says so itself when it cannot): nothing is owed
    /// here any more. The values not stored yet are returned, for the sync's store to take.
    PublishedPreferences handOver();
    /// Why the latest store is not on disk yet, as shown to the user; nothing once it is.
    const std::optional<std::string>& failure() const { return failure_; }

private:
    void write(const std::vector<AccountConnectionRecord>& records);
    void ended(std::uint64_t store, bool stored, bool carried, std::optional<PreferencesStoreFailure> failure);
    void setFailure(std::optional<std::string> text);

    std::shared_ptr<PreferencesSuite> suite_;
    std::function<Library()> library_;
    std::function<bool()> stillLocal_;
    std::function<void(const std::optional<std::string>&)> failureChanged_;
    std::optional<std::string> failure_;
    // Numbers the stores; the latest alone decides whether one is owed.
    std::uint64_t stores_ = 0;
    // The latest store was refused: the next store or the retry stores it again.
    bool owed_ = false;
    // Values that go with every store until one that carried them lands.
    PublishedPreferences with_;
    // The same for the writer, which tells the main thread of a landed store only while it is set.
    std::shared_ptr<std::atomic<bool>> failing_ = std::make_shared<std::atomic<bool>>(false);
    Timer retry_;
    // Closes the way back from queued writes when the store goes. Last.
    WorkerJobs jobs_;
};

}  // namespace tallimo
