#pragma once
// Typed key-value preferences, one SQLite database per suite. The application's own choices live in
// the standard suite; what the widget host must read lives in the shared app-group suite.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/platform/Clock.h"
#include "core/platform/PreferencesProblems.h"
#include "core/platform/Signal.h"

namespace tallimo {

class BackgroundWriter;

/// Raw bytes (a "data" value). std::string holds any bytes.
using Bytes = std::string;

struct PreferenceValue;
using PreferenceArray = std::vector<PreferenceValue>;
using PreferenceDictionary = std::map<std::string, PreferenceValue>;

/// One stored value. Types are kept apart: reading a key as another type gives "absent".
struct PreferenceValue {
    struct Data {
        Bytes bytes;
        bool operator==(const Data&) const = default;
    };
    std::variant<Data, std::string, bool, std::int64_t, double, PreferenceArray, PreferenceDictionary> value;
    bool operator==(const PreferenceValue&) const;
};

/// Marks the calling thread as the one that draws the windows, which never waits on the disk: a
/// SQLite statement a preferences suite runs there, open() included unless `guardOpen` is false, is
/// a fault, logged, or with `abortOnStatement` (test programs, debug builds) the end of the process.
/// A suite without writeBehind() that is written there is written behind on
/// BackgroundWriter::shared() from then on.
void markGuiThread(bool abortOnStatement, bool guardOpen = true);
/// True on the thread markGuiThread() marked.
bool onGuiThread();

/// Values a write published before it is stored: a value, or nothing for a removal.
using PublishedPreferences = std::map<std::string, std::optional<PreferenceValue>>;

/// What a suite owes: changes it published that the disk refused, and those queued behind them.
/// They stay published (readers see them) and are stored again, the latest value of each key once,
/// until they land; a quit that cannot land them says so.
struct OwedPreferences {
    /// The keys whose changes are not stored yet.
    std::size_t changes = 0;
    /// What is held for them: the bytes of the latest value of each (one copy however often a key
    /// was stored meanwhile).
    std::size_t bytes = 0;
    /// Why the first of them was refused.
    PreferencesStoreFailure failure;
    bool operator==(const OwedPreferences&) const = default;
};

/// Reads are served from memory: the whole suite is loaded when it opens, each store through the
/// object keeps that copy, and what another program (or another object on the same file) stores is
/// loaded again by a thread that watches the file's folder, which emits `changed` for each key it
/// changed. Only the writer's thread, a transaction and a read of a key read on demand read the
/// file itself.
class PreferencesSuite : public std::enable_shared_from_this<PreferencesSuite> {
public:
    /// Opens (creating when missing) the suite stored in `file`. A damaged file (not a database, or
    /// failing its integrity check) is moved aside with its -wal/-shm files as
    /// "<file>.damaged-<UTC date>-<time>" and a fresh suite starts in its place. Nothing when it
    /// cannot be opened. Reads the whole file on the calling thread, which is never the GUI thread
    /// (the application opens its suites on a thread of its own at start).
    /// Keys a program never reads: neither loaded nor announced (a program that has no use for
    /// another's large rows does not keep them, nor read them again when they change).
    using KeyFilter = std::function<bool(std::string_view key)>;
    /// Keys read on demand (`onDemand`): a large value a program reads now and then, on a thread
    /// that may wait for the disk, is not kept in memory: the suite keeps only that it is stored,
    /// and a read takes it from the file on the reader's thread (never the GUI thread), on a
    /// connection of its own that waits for no store. A change another program stores is
    /// announced without being read.
    static std::shared_ptr<PreferencesSuite> open(const std::string& file, KeyFilter ignored = {},
                                                  KeyFilter onDemand = {});
    /// What the shared suite of this process (shared()) ignores; call before it is first opened.
    static void ignoreInShared(KeyFilter ignored);
    /// What the shared suite of this process reads on demand; call before it is first opened.
    static void readOnDemandInShared(KeyFilter onDemand);
    /// Rows the watchers of this process have read again after other connections' commits.
    static std::uint64_t rowsReloadedForTesting();
    /// The application's standard suite (<config folder>/standard.sqlite). Nothing when unopenable:
    /// a file that failed to open is not tried again in this process.
    /// standard() and shared() hand out one object per file within a process, so `changed` reaches
    /// every in-process reader.
    static std::shared_ptr<PreferencesSuite> standard();
    /// The shared app-group suite (<container>/group.org.pelmark.tallimo.sqlite). Nothing when unopenable.
    static std::shared_ptr<PreferencesSuite> shared();
    /// Makes standard()/shared() report an unopenable suite (true) or work again (false).
    static void simulateUnopenableForTesting(bool standardUnopenable, bool sharedUnopenable);
    /// At exit: lets go of the suites handed out by standard()/shared() (closing them when nothing
    /// else holds them) on a thread of its own, and waits for that at most `limit`. False when the
    /// close has not ended by then (a disk that does not answer): the caller ends the process
    /// without tearing anything down.
    static bool closeAll(std::chrono::milliseconds limit);
    /// Forgets the suites handed out by standard()/shared() and clears the unopenable simulation,
    /// so the next call opens the files anew (used between tests).
    static void resetForTesting();

    ~PreferencesSuite();

    /// The stored value, or nothing (also when the read failed).
    std::optional<PreferenceValue> value(const std::string& key) const;
    /// Like value(), but a failed read gives nothing while a missing key gives an empty value, so a
    /// caller about to replace a value never takes a failed read for "nothing stored".
    std::optional<std::optional<PreferenceValue>> storedValue(const std::string& key) const;
    /// Typed reads: nothing when absent or stored as another type.
    std::optional<Bytes> data(const std::string& key) const;
    /// The same without a copy of a value that is still on its way to the disk: it is shared with
    /// the write (a value may be megabytes). Null when absent, of another type or unreadable.
    std::shared_ptr<const Bytes> sharedData(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;
    /// A double; an integer value reads as a double too.
    std::optional<double> real(const std::string& key) const;
    std::optional<PreferenceArray> array(const std::string& key) const;
    std::optional<PreferenceDictionary> dictionary(const std::string& key) const;
    /// Every key currently stored.
    std::vector<std::string> keys() const;
    /// Stands for the value reads of `key` give now: the same object for as long as they give the
    /// same stored value, another once it may have changed (null when absent). A reader that keeps
    /// what it made of a value (decoded) keeps this beside it, weakly, and need not read the value
    /// again while it still stands: how a key read on demand is not read from the file for every
    /// reader. Taken before the value it is compared for: a change between the two only makes the
    /// next reader read again.
    std::shared_ptr<const void> valueIdentity(const std::string& key) const;

    /// Stores `value` under `key`, replacing any previous value. Returns false when the write failed.
    bool set(const std::string& key, PreferenceValue value);
    bool setData(const std::string& key, Bytes bytes);
    /// Takes the slices of a data value, in order.
    using DataSink = std::function<void(std::string_view)>;
    /// Hands every slice of a data value to the sink it is given.
    using DataFill = std::function<void(const DataSink&)>;
    /// setData() for a value `fill` produces slice by slice, `length` bytes in all: stored the same
    /// way, but a large value written on the writer's thread (or without writeBehind()) goes
    /// into its row as it comes, never held whole. Nothing is stored (false) when the slices do
    /// not add up to `length`; an exception from `fill` stores nothing and goes on up. `fill` may
    /// be called again (a refused store is kept from it) while the call lasts.
    bool setDataStreamed(const std::string& key, std::size_t length, const DataFill& fill);
    /// A data value this program keeps decoded and can encode again: `length` bytes that `fill`
    /// hands over the same at every call, from any thread.
    struct DataSource {
        std::size_t length = 0;
        DataFill fill;
    };
    /// setDataStreamed() for a value this program keeps decoded (the synced library, the sync's
    /// rows): once stored, the suite keeps `source` in place of the bytes and encodes it again for
    /// a reader, so that megabytes of records are held once, decoded, and not a second time as
    /// bytes. Stored through a writer from another thread, it is held as bytes like setData().
    bool setDataLent(const std::string& key, std::shared_ptr<const DataSource> source);
    bool setString(const std::string& key, const std::string& text);
    bool setBoolean(const std::string& key, bool flag);
    bool setInteger(const std::string& key, std::int64_t number);
    bool setReal(const std::string& key, double number);
    /// Removes `key`; true when the write succeeded (absent keys count as success).
    bool remove(const std::string& key);
    /// Runs `body` inside one database transaction: its writes land together or not at all
    /// (an exception from `body` rolls back and is rethrown). Returns false when the transaction could
    /// not start or commit. Other threads wait until it ends; writes inside emit `changed` after the
    /// commit. A nested call joins the outer transaction.
    bool transaction(const std::function<void(PreferencesSuite&)>& body);

    /// From now on the writes made through this object are stored by `writer`, in the order they
    /// were made, and the caller does not wait for the disk or the database lock (another process
    /// may hold it for seconds). A set() or remove() outside a transaction is published at once:
    /// reads through this object see it and `changed` fires before it returns true; it is stored
    /// behind. A write made on the writer's own thread takes the same turn, behind what is queued
    /// or owed. A published value is never taken back by a store the disk refuses (full,
    /// read-only, locked by another program): the store and every one queued behind it stay
    /// published and owed (see owed()), each key's latest value once, and land together, with the
    /// next store and on retryOwed(), once the disk takes them; a store right behind a refusal by
    /// another program's lock waits for the next retry (a second on, `clock`'s). Only a write that
    /// is itself invalid (its body throws without SQLite having refused anything) is dropped again
    /// (logged, `changed` fires). transaction() runs its body on `writer` after the writes queued
    /// before it, and waits for it (refused, or behind what is owed, it returns false and owes
    /// nothing); threads that must not wait use transactionLater(). Reads never wait for the
    /// writer. A refusal is logged once a minute per cause at most (on `clock`). The application
    /// turns this on for its two suites; `writer` and `clock` must outlive this object.
    void writeBehind(BackgroundWriter& writer, Clock& clock = SystemClock::shared());
    /// Whether writes through this object are stored behind on a writer.
    bool writesBehind() const;
    /// Blocks until the writer has run every write queued so far (at once without writeBehind()); a
    /// refused one is still owed afterwards.
    void flush();
    /// What the writes behind owe, or nothing when every one handed over so far landed or is still
    /// on its way without having been refused.
    std::optional<OwedPreferences> owed() const;
    /// Emitted, on the thread that stores, whenever owed() may have changed.
    Signal<> owedChanged;
    /// Stores again, behind the writes queued so far, what is owed.
    void retryOwed();
    /// Runs `job` on the writer once every store queued through this object before it has landed
    /// (behind a refusal, with the stores owed meanwhile): it waits while they are owed (a
    /// credential's deletion that follows the store of the library without its record). With
    /// `ifRefused`, a refused store before it runs `ifRefused` instead (a credential's save that
    /// must not outlast the note it follows). Without writeBehind() `job` runs at once.
    void afterStored(std::function<void()> job, std::function<void()> ifRefused = {});
    /// retryOwed() for every suite that writes behind (the quit, before it waits for the writer).
    static void retryOwedEverywhere();
    /// What every suite that writes behind owes, together (the first failure met says why).
    static std::optional<OwedPreferences> owedEverywhere();
    /// The keys whose changes were handed to the writer and have not landed yet, in every suite that
    /// writes behind, whether refused or still on their way.
    static std::size_t unstoredEverywhere();
    /// Runs `body` as a transaction after the writes queued before it, without waiting: `published`
    /// is what reads through this object see meanwhile. Without writeBehind() it runs at once.
    /// A failed transaction drops the published values (logged).
    void transactionLater(PublishedPreferences published, std::function<void(PreferencesSuite&)> body);
    /// The same, with `body` handed the published values, so a large value is held once, not
    /// once for the readers and again for the body.
    void transactionLater(PublishedPreferences published,
                          std::function<void(PreferencesSuite&, const PublishedPreferences&)> body);

    /// Emitted on this object after a write through it, with the key, and, on the watching thread,
    /// for each key another program's store changed (in-process observers only).
    Signal<const std::string&> changed;
    /// Emitted, on the thread that stored (the writer's, with writeBehind()), when SQLite refused a
    /// write: the disk is full, the file cannot be written, ... Whatever failed, nothing of that
    /// write (or of its transaction) is stored and the next write is taken as usual.
    Signal<const PreferencesStoreFailure&> storeFailed;
    /// The failure of the latest write that reached SQLite; nothing once a later one was stored.
    std::optional<PreferencesStoreFailure> lastStoreFailure() const;

private:
    struct Impl;
    struct Stores;
    explicit PreferencesSuite(std::unique_ptr<Impl> impl);
    // One attempt; when it fails, `failure` holds SQLite's status and `failed` the connection, if any.
    static std::shared_ptr<PreferencesSuite> openOnce(const std::string& file, int& failure,
                                                      std::unique_ptr<Impl>& failed, KeyFilter ignored,
                                                      KeyFilter onDemand);
    // Starts the thread that loads the suite again when another connection has stored.
    void watchForOtherWriters();
    // Loads the suite again when another connection committed since the last load; gives the keys
    // whose values changed for readers, for the watching thread to announce, or nothing when the
    // writer holds the connection (look again later).
    std::optional<std::vector<std::string>> reloadIfChanged();
    std::unique_ptr<Impl> impl_;
};

}  // namespace tallimo
