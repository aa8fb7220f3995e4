#pragma once
// What a preferences suite is made of, shared by the files that each hold one of its rules:
// PreferencesConnection (the file and its statements), PreferencesOpen (opening, damage), PreferencesRead
// (reading, from memory or the file), PreferencesWatch (what other programs store), PreferencesStore
// (a store's transaction, or its recording while owed), PreferencesStoreQueue (the order of the writes
// and what is owed) and PreferencesSuites (the suites handed out and those that write behind).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/Preferences.h"
#include "core/platform/PreferencesConnection.h"
#include "core/platform/PreferencesProblems.h"
#include "core/platform/PreferencesStoreQueue.h"

namespace tallimo {

namespace preferences_detail {

// What a suite and the thread that watches its folder share. The thread reaches the suite's
// connection only under `mutex` and while `suite` is set, so the suite closes its file when its
// owner lets it go, never later on the watching thread.
struct SuiteWatch {
    std::mutex mutex;
    PreferencesSuite* suite = nullptr;  // cleared as the suite goes away
    std::weak_ptr<PreferencesSuite> owner;
    int stop = -1;  // an eventfd that ends the thread; -1 once the thread has ended
};

// What is stored, as the suite last knew it: loaded whole when it opens, kept by every store through
// it and by a reload when another connection stores. Reads outside the writer's thread and a store
// are served from it and never reach SQLite, whose reads may wait for the disk (a WAL read writes
// the mapped -shm file).
struct StoredCopy {
    using Source = std::shared_ptr<const PreferencesSuite::DataSource>;
    // What a store left for readers: a value, a source (lent), that a value read on demand is
    // stored, or none of them (removed).
    struct Kept {
        std::shared_ptr<const PreferenceValue> value;
        Source lent;
        bool onDemand = false;
    };
    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<const PreferenceValue>> values;
    // Data values stored through setDataLent(): kept as what encodes them again, in place of their
    // bytes (a key is in one of these three maps at most).
    std::map<std::string, Source> lent;
    // Keys read on demand that the file holds, each with what stands for its value
    // (valueIdentity()): made anew whenever the value changed.
    std::map<std::string, std::shared_ptr<const void>> onDemand;
    // What the transaction under way stored, kept for its commit (under the suite's mutex).
    std::map<std::string, Kept> pending;

    // Under `mutex`.
    void keep(const std::string& key, Kept kept) {
        lent.erase(key);
        values.erase(key);
        onDemand.erase(key);
        if (kept.lent) {
            lent[key] = std::move(kept.lent);
        } else if (kept.onDemand) {
            onDemand[key] = std::make_shared<const int>(0);
        } else if (kept.value) {
            values[key] = std::move(kept.value);
        }
    }
    void commitPending() {
        std::lock_guard lock(mutex);
        for (auto& [key, kept] : pending) keep(key, std::move(kept));
        pending.clear();
    }
};

// The stores of a suite running on this thread, innermost last: their writes go to the file,
// inside the store's transaction, or into `recording` while the store is owed.
struct InsideStore {
    InsideStore(const PreferencesSuite& suite, RecordedWrites* recording);
    ~InsideStore();
    InsideStore(const InsideStore&) = delete;
    InsideStore& operator=(const InsideStore&) = delete;
    /// The innermost store of `suite` on this thread, or null.
    static InsideStore* of(const PreferencesSuite& suite);

    const PreferencesSuite* suite;
    RecordedWrites* recording;
    InsideStore* outer;
    // A write of it was invalid (a stream of another length): it stores nothing.
    bool invalidWrite = false;
};

/// What the latest open() on this thread met.
PreferencesProblem& lastOpenProblem();
/// Notes `suite` among those that write behind (the quit tries what they owe and counts it).
void noteWritingBehind(const std::shared_ptr<PreferencesSuite>& suite);

}  // namespace preferences_detail

// What the queue asks of a suite: its stores run on the file or are recorded, and it announces.
struct PreferencesSuite::Stores final : preferences_detail::PreferencesStoreQueue::Target {
    explicit Stores(PreferencesSuite& suite) : suite(suite) {}
    using Body = preferences_detail::PreferencesStoreQueue::Body;
    preferences_detail::StoreOutcome storeNow(const Body& body, const PublishedPreferences& values) override;
    bool record(const Body& body, const PublishedPreferences& values,
                preferences_detail::RecordedWrites& into) override;
    preferences_detail::StoreOutcome storeOwed(const preferences_detail::StoreValues& values) override;
    void announce(const std::string& key) override { suite.changed.emit(key); }
    void announceOwedChanged() override { suite.owedChanged.emit(); }
    void writesBehindNow() override { preferences_detail::noteWritingBehind(suite.shared_from_this()); }
    std::shared_ptr<const void> keepAlive() override { return suite.shared_from_this(); }

    /// Runs `body` as one transaction on the file.
    static preferences_detail::StoreOutcome transaction(PreferencesSuite& suite,
                                                        const std::function<void(PreferencesSuite&)>& body);
    /// The writes a store running on this thread makes through the suite: into its transaction, or
    /// recorded. False when refused (or, recorded, invalid).
    static bool set(PreferencesSuite& suite, preferences_detail::InsideStore& inside, const std::string& key,
                    const PreferenceValue& value);
    static bool remove(PreferencesSuite& suite, preferences_detail::InsideStore& inside, const std::string& key);
    static bool setStreamed(PreferencesSuite& suite, preferences_detail::InsideStore& inside, const std::string& key,
                            std::size_t length, const DataFill& fill);
    static bool setLent(PreferencesSuite& suite, preferences_detail::InsideStore& inside, const std::string& key,
                        std::shared_ptr<const DataSource> source);

    PreferencesSuite& suite;
};

struct PreferencesSuite::Impl {
    std::string file;
    // The connection's turn. Recursive: a store's body writes through the same object on the same thread.
    std::recursive_mutex mutex;
    preferences_detail::Connection connection;
    // The keys the transaction under way wrote, announced after its commit.
    std::vector<std::string> pendingChanges;
    preferences_detail::StoredCopy stored;

    // PRAGMA data_version of the connection when `stored` was last loaded.
    std::int64_t loadedVersion = -1;
    // The file keeps a change counter, and each row the counter's value when it was last written
    // (removed keys in a table of their own): a reload reads only the rows written since
    // `loadedStamp`. Without stamps (a file that could not take them) a reload reads every row.
    std::int64_t loadedStamp = 0;
    // Keys this program never reads (another program's large rows): neither loaded nor announced.
    KeyFilter ignored;
    // Keys read from the file when asked, never kept in memory.
    KeyFilter onDemand;
    // The connection reads on demand go through, opened by the first of them: its own, so that a
    // reader never waits for a store (which may wait seconds for another program's lock).
    std::mutex readerMutex;
    std::unique_ptr<preferences_detail::Connection> reader;
    // Shared with the thread that watches the folder; null when nothing watches.
    std::shared_ptr<preferences_detail::SuiteWatch> watch;

    // The latest failure that reached a store, until a later one landed.
    mutable std::mutex failureMutex;
    std::optional<PreferencesStoreFailure> lastStoreFailure;

    std::unique_ptr<Stores> stores;
    std::unique_ptr<preferences_detail::PreferencesStoreQueue> queue;

    // Whether `key` is lent and its source still encodes to `row`: the file holds this program's own
    // value (read again with another program's commit), which stays lent and whose bytes go. Under
    // `mutex`, which `stored.lent` changes under; encoding a large value takes a while, so not under
    // the copy's mutex, which readers take.
    bool lentAs(const std::string& key, const PreferenceValue& row) const;
    bool readsOnDemand(std::string_view key) const { return onDemand && onDemand(key); }
    // The value of a key read on demand, read from the file on this thread (empty when absent,
    // nothing when the read failed).
    std::optional<std::optional<PreferenceValue>> readOnDemand(const std::string& key);
    // After a store of this connection's own: what the copy holds is the file as of the counter now,
    // unless another connection committed since the last load (the watcher reads that, and these
    // rows with it). Under `mutex`.
    void noteOwnCommit();
};

}  // namespace tallimo
