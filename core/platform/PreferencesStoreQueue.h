#pragma once
// The rule every write of a preferences suite goes through: stored in the order made, published
// until it lands, and owed behind a refusal of the disk, the writer's own thread included.
//
// A store is a body run as one transaction (its writes land together or not at all) and the values
// it publishes meanwhile. On the writer the stores run in turn. When the disk refuses one, it and
// every store queued after it are owed as one set of values, one per key: each store's body is run
// again into that set instead of the file (its reads see the file with what is owed before it), a
// later value of a key replaces the earlier one, and the set lands in one transaction, all of it or
// nothing. So a refusing disk holds one copy of what is owed, a retry costs what one store costs,
// no value ever lands before an earlier one of its key, and a store's values never land without
// each other. Work that must follow the stores (afterStored) waits until what was queued before it
// has landed; with its other course given, it takes that course behind a refusal at once.
//
// Every store carries the user's changes queued with it (UserChanges) until it lands, is dropped
// as invalid or answers its caller; a store owed with others keeps them with the set.
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/Clock.h"
#include "core/platform/Preferences.h"
#include "core/platform/UserChanges.h"

namespace tallimo {

class BackgroundWriter;

namespace preferences_detail {

/// One key's value as a store left it: a value, a removal (an empty optional), or a data value
/// this program keeps decoded (lent: what encodes it).
struct StoreValue {
    std::shared_ptr<const std::optional<PreferenceValue>> value;
    std::shared_ptr<const PreferencesSuite::DataSource> lent;
};
using StoreValues = std::map<std::string, StoreValue>;

/// The bytes a value stands for: what a data or text value holds, what a lent value encodes to, a
/// few for a number, the CBOR size for a tree.
std::size_t bytesOf(const StoreValue& value);

/// How one attempt to store ended.
struct StoreOutcome {
    enum class Result { landed, refused, invalid };
    Result result = Result::landed;
    /// Why SQLite refused it (refused only).
    std::optional<PreferencesStoreFailure> failure;
    /// What the body threw, if it threw (invalid only; a caller that waits hears it).
    std::exception_ptr error;
};

/// Writes a store's body makes, recorded into a set of owed values instead of the file. Reads
/// through it see what it recorded, then `owedBefore`, then the file.
struct RecordedWrites {
    StoreValues written;
    const StoreValues* owedBefore = nullptr;
    /// What the body threw, when it threw.
    std::exception_ptr error;
    /// What a read of `key` sees before the file: nothing when neither holds it.
    const StoreValue* find(const std::string& key) const;
};

class PreferencesStoreQueue {
public:
    /// A store's body: its writes go through the suite it is handed, inside its transaction. It
    /// throws (or a write of it fails) to store nothing.
    using Body = std::function<void(PreferencesSuite&, const PublishedPreferences&)>;

    /// What the queue asks of its suite.
    class Target {
    public:
        virtual ~Target() = default;
        /// Runs `body` as one transaction on the file.
        virtual StoreOutcome storeNow(const Body& body, const PublishedPreferences& values) = 0;
        /// Runs `body` into `into` instead of the file; false when it is invalid (it threw, or a
        /// write of it was).
        virtual bool record(const Body& body, const PublishedPreferences& values, RecordedWrites& into) = 0;
        /// Stores `values` as one transaction.
        virtual StoreOutcome storeOwed(const StoreValues& values) = 0;
        /// `changed` for `key`, which readers should read again.
        virtual void announce(const std::string& key) = 0;
        virtual void announceOwedChanged() = 0;
        /// The suite now writes behind on a writer (the registry of such suites notes it).
        virtual void writesBehindNow() = 0;
        /// Keeps the suite alive for a job posted to the writer.
        virtual std::shared_ptr<const void> keepAlive() = 0;
    };

    explicit PreferencesStoreQueue(Target& target);
    ~PreferencesStoreQueue();
    PreferencesStoreQueue(const PreferencesStoreQueue&) = delete;
    PreferencesStoreQueue& operator=(const PreferencesStoreQueue&) = delete;

    /// From now on stores are queued on `writer` and timed (the wait behind a lock's refusal, the
    /// log's minute) on `clock`.
    void writeBehind(BackgroundWriter& writer, Clock& clock);
    bool writesBehind() const;
    /// True on the writer's thread.
    bool onWriter() const;
    /// The writer that stores this caller's writes: the one given, else none. The GUI thread never
    /// runs a statement: its first write makes the process's shared writer the suite's, so every
    /// later write, from any thread, lands after it.
    BackgroundWriter* writerForCaller();

    /// A store that publishes `values` until it lands (announced at once) and runs `body` as one
    /// transaction behind the stores queued before it. Without a writer it runs at once and answers
    /// for itself. True unless it was refused or invalid when run at once.
    bool store(PublishedPreferences values, Body body);
    /// A store made on the writer's thread without a value to publish (`key` streamed or lent):
    /// run at once when nothing is queued before it, else in its turn; owed, it publishes what it
    /// recorded. False only when it was invalid; what its body threw goes on up.
    bool storeOnWriter(const std::string& key, Body body);
    /// A store whose caller waits: true when it landed, false when it was refused (it owes nothing;
    /// behind what is owed it is refused without asking the disk). What the body threw goes on up.
    bool storeAnswering(Body body);
    /// Runs `job` once every store queued before it landed (owed: it waits, or runs `ifRefused`).
    void afterStored(std::function<void()> job, std::function<void()> ifRefused);

    /// Blocks until the writer has run what was queued so far.
    void flush();
    /// Tries what is owed again, behind what is queued so far.
    void retryOwed();
    std::optional<OwedPreferences> owed() const;
    /// The keys handed over and not landed yet, owed or on their way.
    std::size_t unstored() const;

    /// The value published for `key` (shared with the store that lands it), or null.
    std::shared_ptr<const std::optional<PreferenceValue>> published(const std::string& key) const;
    bool publishes(const std::string& key) const;
    /// Every key published, with whether it is published as present (false: removed).
    std::map<std::string, bool> publishedKeys() const;
    /// What is owed as a store on the writer sees it (writer's thread only): null when nothing is.
    const StoreValues* owedOnWriter() const;

private:
    struct Item;
    struct Owed;
    class RefusalLog;
    struct Publication {
        std::shared_ptr<const std::optional<PreferenceValue>> value;
        std::uint64_t number = 0;
    };

    // Queues `item`; with `runHere`, on the writer's thread it is run at once, else the writer is
    // asked to.
    void enqueue(const std::shared_ptr<Item>& item, BackgroundWriter& writer, bool runHere);
    // On the writer: runs the queue up to the item numbered `upTo`. A store met while something is
    // owed joins what is owed; what is owed is tried once after that, unless a refusal by a lock
    // came a moment ago and this is no retry.
    void run(std::uint64_t upTo, bool retrying);
    // Behind what is still owed, a caller that waits hears a refusal and work with a course of its
    // own takes it, up to `upTo`; other work waits in its place. True when what was owed landed
    // meanwhile (work run here stored it), and the queue goes on as usual.
    bool settleBehindRefusal(std::uint64_t upTo);
    void runJob(Item& item);
    void answer(Item& item, const StoreOutcome& outcome);
    // A store refused while nothing was owed: it starts what is owed.
    void beginOwed(const std::shared_ptr<Item>& item, const PreferencesStoreFailure& failure);
    // Runs `item`'s body into what is owed.
    void absorb(Item& item);
    // What is owed landed, was refused again, or turned out invalid.
    void owedLanded();
    void owedRefused(const PreferencesStoreFailure& failure);
    void owedInvalid();
    // Lets go of what is owed and of what readers were shown of it; the keys readers read anew.
    std::vector<std::string> forgetOwed();
    // Forgets `item`'s publications: landed (`stored`), or dropped as invalid, when readers read the
    // stored value (or what is owed of it) again.
    void unpublish(Item& item, bool stored);
    std::vector<std::uint64_t> publish(const std::shared_ptr<const PublishedPreferences>& values);
    double now() const;

    Target& target_;
    std::atomic<BackgroundWriter*> writer_{nullptr};
    std::atomic<Clock*> clock_;

    mutable std::mutex queueMutex_;
    std::deque<std::shared_ptr<Item>> queue_;
    std::uint64_t lastSequence_ = 0;
    std::unique_ptr<Owed> owed_;
    std::unique_ptr<RefusalLog> log_;

    mutable std::mutex publishedMutex_;
    std::map<std::string, Publication> published_;
    std::uint64_t lastNumber_ = 0;
};

}  // namespace preferences_detail
}  // namespace tallimo
