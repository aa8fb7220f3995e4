#include "core/platform/Preferences.h"

#include "core/platform/PreferencesProblems.h"

#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <utility>

#include "core/platform/BackgroundWriter.h"
#include "core/platform/Clock.h"
#include "core/platform/Container.h"
#include "core/platform/Localization.h"
#include "core/platform/Logger.h"

namespace tallimo {

bool PreferenceValue::operator==(const PreferenceValue& other) const { return value == other.value; }

namespace {

// The app and the widget host write the same file at once; a writer waits this long for the lock.
constexpr int kBusyTimeoutMilliseconds = 5000;

// Data values from this size on are written into their row in place (see writeLargeBlob).
constexpr std::size_t kLargeBlobBytes = 256 * 1024;
// What a connection's page cache keeps after a transaction; more is handed back.
constexpr int kKeptCacheBytes = 256 * 1024;

constexpr const char* kStandardFileName = "standard.sqlite";
constexpr const char* kSharedFileName = "group.org.pelmark.tallimo.sqlite";

// Type tags of the "type" column. Arrays and dictionaries are stored as CBOR, which keeps data,
// strings, booleans, integers and reals apart at every depth and carries any bytes.
constexpr const char* kTagData = "data";
constexpr const char* kTagString = "string";
constexpr const char* kTagBool = "bool";
constexpr const char* kTagInteger = "integer";
constexpr const char* kTagReal = "real";
constexpr const char* kTagArray = "array";
constexpr const char* kTagDictionary = "dictionary";

const Logger& preferencesLog() {
    static const Logger logger("Preferences");
    return logger;
}

// The thread markGuiThread() marked, and whether a statement there ends the process.
std::atomic<std::thread::id> guiThread{};
std::atomic<bool> abortOnGuiThreadStatement{false};
std::atomic<bool> guardGuiThreadOpen{true};
// Rows a reload decoded, in this process: what another connection's commit cost (tests watch it).
std::atomic<std::uint64_t> rowsReloaded{0};

// Set while open() runs on this thread: the application opens its files on a thread of its own at
// start, never on the GUI thread, where an open is a fault like any other statement (unless the
// marking allows it: test programs set up their files from the test's thread).
thread_local bool openingHere = false;

// The wait for another program's write lock that this thread is in (SQLite's busy handler), held
// from the first time the lock was found taken until the write that met it ends. On the writer's
// thread it marks a wait a quit may stop: the writes queued behind it are the user's.
thread_local std::optional<BackgroundWriter::StoppableWait> lockWait;
constexpr std::chrono::milliseconds kLockLookEvery{10};

int waitForOtherWriter(void*, int count) {
    if (count == 0) {
        lockWait.reset();
        lockWait.emplace();
    }
    const auto stop = BackgroundWriter::stopToken();
    if (stop.stop_requested() || count * kLockLookEvery.count() >= kBusyTimeoutMilliseconds) {
        lockWait.reset();
        return 0;  // SQLITE_BUSY: the write is refused, and owed
    }
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, kLockLookEvery, [] { return false; });
    return 1;
}

// SQLite calls this as each statement of a suite's connection starts to run.
int refuseOnGuiThread(unsigned, void*, void* statement, void*) {
    if (!onGuiThread() || (openingHere && !guardGuiThreadOpen)) return 0;
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    const char* what = openingHere ? "A preferences file was opened on the GUI thread"
                                   : "A preferences statement ran on the GUI thread";
    if (abortOnGuiThreadStatement) {
        std::fprintf(stderr, "%s: %s\n", what, sql ? sql : "");
        std::abort();
    }
    preferencesLog().error("{}: {}", Public(std::string(what)), Public(std::string(sql ? sql : "")));
    return 0;
}

nlohmann::json toJson(const PreferenceValue& value) {
    return std::visit(
        [](const auto& v) -> nlohmann::json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, PreferenceValue::Data>) {
                return nlohmann::json::binary(std::vector<std::uint8_t>(v.bytes.begin(), v.bytes.end()));
            } else if constexpr (std::is_same_v<T, PreferenceArray>) {
                auto array = nlohmann::json::array();
                for (const auto& element : v) array.push_back(toJson(element));
                return array;
            } else if constexpr (std::is_same_v<T, PreferenceDictionary>) {
                auto object = nlohmann::json::object();
                for (const auto& [key, element] : v) object[key] = toJson(element);
                return object;
            } else {
                return nlohmann::json(v);
            }
        },
        value.value);
}

std::optional<PreferenceValue> fromJson(const nlohmann::json& json) {
    using Type = nlohmann::json::value_t;
    switch (json.type()) {
        case Type::binary: {
            const auto& bytes = json.get_binary();
            return PreferenceValue{PreferenceValue::Data{Bytes(bytes.begin(), bytes.end())}};
        }
        case Type::string:
            return PreferenceValue{json.get<std::string>()};
        case Type::boolean:
            return PreferenceValue{json.get<bool>()};
        case Type::number_integer:
            return PreferenceValue{json.get<std::int64_t>()};
        case Type::number_unsigned: {
            const auto number = json.get<std::uint64_t>();
            if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return PreferenceValue{static_cast<std::int64_t>(number)};
        }
        case Type::number_float:
            return PreferenceValue{json.get<double>()};
        case Type::array: {
            PreferenceArray array;
            array.reserve(json.size());
            for (const auto& element : json) {
                auto decoded = fromJson(element);
                if (!decoded) return std::nullopt;
                array.push_back(std::move(*decoded));
            }
            return PreferenceValue{std::move(array)};
        }
        case Type::object: {
            PreferenceDictionary dictionary;
            for (const auto& [key, element] : json.items()) {
                auto decoded = fromJson(element);
                if (!decoded) return std::nullopt;
                dictionary.emplace(key, std::move(*decoded));
            }
            return PreferenceValue{std::move(dictionary)};
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

void markGuiThread(bool abortOnStatement, bool guardOpen) {
    abortOnGuiThreadStatement = abortOnStatement;
    guardGuiThreadOpen = guardOpen;
    guiThread = std::this_thread::get_id();
}

bool onGuiThread() { return guiThread.load() == std::this_thread::get_id(); }

namespace {
std::optional<PreferenceValue> decodeRow(sqlite3_stmt* statement);
bool bindText(sqlite3_stmt* statement, int index, const std::string& text);

// What a suite and the thread that watches its folder share. The thread reaches the suite's
// connection only under `mutex` and while `suite` is set, so the suite closes its file when its
// owner lets it go, never later on the watching thread.
struct SuiteWatch {
    std::mutex mutex;
    PreferencesSuite* suite = nullptr;  // cleared as the suite goes away
    std::weak_ptr<PreferencesSuite> owner;
    int stop = -1;  // an eventfd that ends the thread; -1 once the thread has ended
};
}  // namespace

struct PreferencesSuite::Impl {
    std::string file;
    sqlite3* db = nullptr;
    sqlite3_stmt* selectValue = nullptr;
    sqlite3_stmt* upsertValue = nullptr;
    sqlite3_stmt* deleteValue = nullptr;
    sqlite3_stmt* selectKeys = nullptr;

    // Recursive: the body of transaction() writes through the same object on the same thread.
    std::recursive_mutex mutex;
    int transactionDepth = 0;
    std::vector<std::string> pendingChanges;
    // The thread inside the outermost transaction; its reads go through `db` to see its own writes.
    std::atomic<std::thread::id> transactionThread{};

    // What is stored, as this object last knew it: loaded whole when the suite opens, kept by
    // every store through this object and by reloadIfChanged() when another connection stores. Reads
    // outside the writer's thread and transactions are served from it and never reach SQLite,
    // whose reads may wait for the disk (a WAL read writes the mapped -shm file).
    mutable std::mutex storedMutex;
    std::map<std::string, std::shared_ptr<const PreferenceValue>> stored;
    // Data values stored through setDataLent(): kept as what encodes them again, in place of their
    // bytes (a key is in `stored` or here, never in both).
    using Source = std::shared_ptr<const PreferencesSuite::DataSource>;
    std::map<std::string, Source> lent;
    // What a store left for readers: a value, a source (lent), or neither (removed).
    struct Kept {
        std::shared_ptr<const PreferenceValue> value;
        Source lent;
    };
    // What the transaction under way stored, kept for its commit.
    std::map<std::string, Kept> pendingStored;
    sqlite3_stmt* selectAll = nullptr;
    sqlite3_stmt* dataVersion = nullptr;
    // PRAGMA data_version of `db` when `stored` was last loaded: it moves only when another
    // connection (the other program) commits.
    std::int64_t loadedVersion = -1;
    // The file keeps a change counter, and each row the counter's value when it was last written
    // (removed keys in a table of their own), all kept by triggers in the file, whichever program
    // writes: a reload reads only the rows written since `loadedStamp`. False for a file that could
    // not be given them (read-only, full): a reload then reads every row.
    bool stamped = false;
    std::int64_t loadedStamp = 0;
    sqlite3_stmt* selectStamp = nullptr;
    sqlite3_stmt* selectChangedKeys = nullptr;
    sqlite3_stmt* selectRemovedKeys = nullptr;
    // Keys this program never reads (another program's large rows): neither loaded nor announced.
    std::function<bool(std::string_view)> ignored;
    // Shared with the thread that watches the folder; null when nothing watches.
    std::shared_ptr<SuiteWatch> watch;

    // Set by writeBehind(): the writer that stores, and the values published but not yet stored
    // (each with the number of its latest publication). A value is shared with the queued write
    // that stores it, not copied: the sync document and the library are megabytes.
    std::atomic<BackgroundWriter*> writer{nullptr};
    // The stores handed to the writer and not landed yet, in order; `refusal` is set while the first
    // of them was refused (they are owed).
    mutable std::mutex queueMutex;
    std::deque<std::shared_ptr<PreferencesSuite::Queued>> queue;
    std::uint64_t lastSequence = 0;
    std::optional<PreferencesStoreFailure> refusal;
    // When the disk last refused the first of them.
    std::chrono::steady_clock::time_point refusedAt;
    std::mutex publishedMutex;
    std::map<std::string, std::pair<std::shared_ptr<const std::optional<PreferenceValue>>, std::uint64_t>> published;
    std::uint64_t lastNumber = 0;

    ~Impl() {
        for (auto* statement : {selectValue, upsertValue, deleteValue, selectKeys, selectAll, dataVersion, selectStamp,
                                selectChangedKeys, selectRemovedKeys}) {
            sqlite3_finalize(statement);
        }
        if (db) sqlite3_close_v2(db);
    }

    // True when this thread reads the stored state only: the writer's thread (which stores in queue
    // order) and a thread inside its own transaction.
    bool readsStoredOnly() const {
        const auto* w = writer.load();
        return (w && w->isCurrentThread()) || transactionThread.load() == std::this_thread::get_id();
    }

    // The writer that stores this caller's writes: the one given to writeBehind(), else none. The
    // GUI thread never runs a statement: its first write makes the process's shared writer this
    // object's, so that every later write, from any thread, lands after it, in the order made.
    BackgroundWriter* writerForCaller() {
        if (auto* w = writer.load()) return w;
        if (!onGuiThread()) return nullptr;
        BackgroundWriter* none = nullptr;
        writer.compare_exchange_strong(none, &BackgroundWriter::shared());
        return writer.load();
    }

    // Notes what a write stored (null: removed): at once outside a transaction, at its commit
    // inside one. Called under `mutex`.
    void noteStored(const std::string& key, std::shared_ptr<const PreferenceValue> value) {
        noteKept(key, Kept{std::move(value), nullptr});
    }
    void noteKept(const std::string& key, Kept kept) {
        if (transactionDepth > 0) {
            pendingStored[key] = std::move(kept);
            return;
        }
        std::lock_guard lock(storedMutex);
        keep(key, std::move(kept));
    }
    // Under `storedMutex`.
    void keep(const std::string& key, Kept kept) {
        if (kept.lent) {
            stored.erase(key);
            lent[key] = std::move(kept.lent);
        } else if (kept.value) {
            lent.erase(key);
            stored[key] = std::move(kept.value);
        } else {
            lent.erase(key);
            stored.erase(key);
        }
    }

    // The bytes `source` encodes, as a value; nothing when it does not hand over what it said.
    static std::shared_ptr<const PreferenceValue> encoded(const PreferencesSuite::DataSource& source) {
        Bytes bytes;
        bytes.reserve(source.length);
        try {
            source.fill([&bytes](std::string_view slice) { bytes += slice; });
        } catch (const std::exception&) {
            bytes.clear();
        }
        if (bytes.size() != source.length) {
            preferencesLog().error("A lent preference did not encode to its length again");
            return nullptr;
        }
        return std::make_shared<const PreferenceValue>(PreferenceValue{PreferenceValue::Data{std::move(bytes)}});
    }

    // Whether `key` is lent and its source still encodes to `row`: the file holds this program's own
    // value (read again with another program's commit), which stays lent and whose bytes go.
    // Under `mutex`, which `lent` changes under; encoding a large value takes a while, so not under
    // `storedMutex`, which readers take.
    bool lentAs(const std::string& key, const PreferenceValue& row) const {
        const auto source = lent.find(key);
        if (source == lent.end()) return false;
        const auto bytes = encoded(*source->second);
        return bytes && *bytes == row;
    }

    // Every stored row, decoded (a row that does not decode reads as absent). Under `mutex`.
    std::optional<std::map<std::string, std::shared_ptr<const PreferenceValue>>> readAllStored() {
        std::map<std::string, std::shared_ptr<const PreferenceValue>> rows;
        int status;
        while ((status = sqlite3_step(selectAll)) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(selectAll, 2));
            std::string key(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(selectAll, 2)));
            if (ignored && ignored(key)) continue;
            if (auto value = decodeRow(selectAll))
                rows.emplace(std::move(key), std::make_shared<const PreferenceValue>(std::move(*value)));
        }
        sqlite3_reset(selectAll);
        if (status != SQLITE_DONE) {
            preferencesLog().error("Loading preferences failed: {} ({})", Public(sqlite3_errstr(status)),
                                   Public(status));
            return std::nullopt;
        }
        return rows;
    }

    // PRAGMA data_version of `db`, or -1 when it cannot be read. Under `mutex`.
    std::int64_t readDataVersion() {
        std::int64_t version = -1;
        if (sqlite3_step(dataVersion) == SQLITE_ROW) version = sqlite3_column_int64(dataVersion, 0);
        sqlite3_reset(dataVersion);
        return version;
    }

    // The file's change counter, or -1 when it cannot be read. Under `mutex`.
    std::int64_t readStamp() {
        if (!selectStamp) return -1;
        std::int64_t stamp = -1;
        if (sqlite3_step(selectStamp) == SQLITE_ROW) stamp = sqlite3_column_int64(selectStamp, 0);
        sqlite3_reset(selectStamp);
        return stamp;
    }

    // Gives the file its change counter and the triggers that keep it, once, in one transaction:
    // every program that writes the file keeps it from then on. A file that cannot take them stays
    // as it is (and is read whole on each reload). Under `mutex`.
    bool ensureStamps() {
        const auto has = [&](const char* name) {
            sqlite3_stmt* statement = nullptr;
            bool found = false;
            if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE name = ?1", -1, &statement, nullptr) ==
                SQLITE_OK) {
                sqlite3_bind_text(statement, 1, name, -1, SQLITE_STATIC);
                found = sqlite3_step(statement) == SQLITE_ROW;
            }
            sqlite3_finalize(statement);
            return found;
        };
        // The last thing made: when it is there, everything before it is.
        if (has("preferences_stamped_delete")) return true;
        if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
        bool column = false;
        sqlite3_stmt* info = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT 1 FROM pragma_table_info('preferences') WHERE name = 'stamp'", -1, &info,
                               nullptr) == SQLITE_OK)
            column = sqlite3_step(info) == SQLITE_ROW;
        sqlite3_finalize(info);
        const char* schema =
            "CREATE TABLE IF NOT EXISTS removals (key TEXT PRIMARY KEY NOT NULL, stamp INTEGER NOT NULL);"
            "CREATE TABLE IF NOT EXISTS changes (id INTEGER PRIMARY KEY CHECK (id = 1), stamp INTEGER NOT NULL);"
            "INSERT OR IGNORE INTO changes (id, stamp) VALUES (1, 0);"
            "CREATE INDEX IF NOT EXISTS preferences_by_stamp ON preferences (stamp);"
            "CREATE INDEX IF NOT EXISTS removals_by_stamp ON removals (stamp);"
            // A row written carries the counter's next value (the upsert sets it); the triggers move
            // the counter on after it, so the rows of one transaction carry values of their own.
            // The row itself is never written twice: a large value would cost its size again.
            "CREATE TRIGGER IF NOT EXISTS preferences_stamped_insert AFTER INSERT ON preferences BEGIN "
            "UPDATE changes SET stamp = stamp + 1 WHERE id = 1; "
            "DELETE FROM removals WHERE key = NEW.key; END;"
            "CREATE TRIGGER IF NOT EXISTS preferences_stamped_update AFTER UPDATE OF type, value ON preferences BEGIN "
            "UPDATE changes SET stamp = stamp + 1 WHERE id = 1; END;"
            "CREATE TRIGGER IF NOT EXISTS preferences_stamped_delete AFTER DELETE ON preferences BEGIN "
            "UPDATE changes SET stamp = stamp + 1 WHERE id = 1; "
            "INSERT OR REPLACE INTO removals (key, stamp) VALUES (OLD.key, (SELECT stamp FROM changes WHERE id = 1)); "
            "END;";
        const bool made =
            (column || sqlite3_exec(db, "ALTER TABLE preferences ADD COLUMN stamp INTEGER NOT NULL DEFAULT 0", nullptr,
                                    nullptr, nullptr) == SQLITE_OK) &&
            sqlite3_exec(db, schema, nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!made && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        if (!made)
            preferencesLog().notice("The preferences file takes no change stamps; it is read whole when it changes");
        return made;
    }

    // What another connection wrote since `loadedStamp`, as one snapshot: the rows written (not
    // ignored) and the keys removed, then the counter at that moment. Nothing when a read failed.
    // Under `mutex`.
    struct Changes {
        std::map<std::string, std::shared_ptr<const PreferenceValue>> written;
        std::vector<std::string> removed;
        std::int64_t stamp = 0;
    };
    std::optional<Changes> readChangesSinceLoaded() {
        if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return std::nullopt;
        Changes changes;
        bool read = true;
        changes.stamp = readStamp();
        read = changes.stamp >= 0;
        // Keys first: a large row another program wrote and this one ignores is never read.
        std::vector<std::string> keys;
        sqlite3_bind_int64(selectChangedKeys, 1, loadedStamp);
        int status;
        while (read && (status = sqlite3_step(selectChangedKeys)) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(selectChangedKeys, 0));
            std::string key(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(selectChangedKeys, 0)));
            if (!ignored || !ignored(key)) keys.push_back(std::move(key));
        }
        read = read && status == SQLITE_DONE;
        sqlite3_reset(selectChangedKeys);
        for (const auto& key : keys) {
            if (!read) break;
            bindText(selectValue, 1, key);
            const int found = sqlite3_step(selectValue);
            if (found == SQLITE_ROW) {
                ++rowsReloaded;
                if (auto value = decodeRow(selectValue))
                    changes.written.emplace(key, std::make_shared<const PreferenceValue>(std::move(*value)));
            } else if (found != SQLITE_DONE) {
                read = false;
            }
            sqlite3_reset(selectValue);
            sqlite3_clear_bindings(selectValue);
        }
        sqlite3_bind_int64(selectRemovedKeys, 1, loadedStamp);
        while (read && (status = sqlite3_step(selectRemovedKeys)) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(selectRemovedKeys, 0));
            std::string key(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(selectRemovedKeys, 0)));
            if (!ignored || !ignored(key)) changes.removed.push_back(std::move(key));
        }
        read = read && (status == SQLITE_DONE || status == SQLITE_ROW);
        sqlite3_reset(selectRemovedKeys);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (!read) return std::nullopt;
        return changes;
    }

    // After a store of this connection's own: what `stored` holds is the file as of the counter now,
    // unless another connection committed since the last load (the watcher reads that, and these
    // rows with it). Under `mutex`, outside a transaction.
    void noteOwnCommit() {
        if (!stamped || readDataVersion() != loadedVersion) return;
        if (const auto stamp = readStamp(); stamp >= 0) loadedStamp = stamp;
    }

    void commitStored() {
        std::lock_guard lock(storedMutex);
        for (auto& [key, kept] : pendingStored) keep(key, std::move(kept));
        pendingStored.clear();
    }

    // The status of the last failed execute(), so open() can tell a damaged file from other failures.
    int lastFailure = SQLITE_OK;
    // A write statement failed since the outermost write began, with SQLite's status and the
    // system's error of that failure.
    bool writeFailed = false;
    int failedStatus = SQLITE_OK;
    int failedSystemError = 0;
    // The latest failure that reached the store, until a later write is stored.
    mutable std::mutex failureMutex;
    std::optional<PreferencesStoreFailure> lastStoreFailure;

    void noteFailure(int status) {
        lastFailure = status;
        writeFailed = true;
        failedStatus = status;
        failedSystemError = sqlite3_system_errno(db);
    }

    // Hands back what the page caches hold beyond a little: a transaction of large values fills
    // them with pages it will not read again, and an app that runs for weeks would keep them.
    void releaseLargeCaches() {
        int used = 0, highest = 0;
        if (sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0) == SQLITE_OK &&
            used >= kKeptCacheBytes)
            sqlite3_db_release_memory(db);
    }

    bool execute(const char* sql) {
        char* error = nullptr;
        const int status = sqlite3_exec(db, sql, nullptr, nullptr, &error);
        if (status != SQLITE_OK) {
            noteFailure(status);
            preferencesLog().error("{} failed: {} ({})", Public(sql), Public(error ? error : sqlite3_errstr(status)),
                                   Public(status));
            sqlite3_free(error);
            return false;
        }
        return true;
    }

    sqlite3_stmt* prepare(const char* sql) { return prepareOn(db, sql); }

    static sqlite3_stmt* prepareOn(sqlite3* connection, const char* sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3(connection, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
            preferencesLog().error("Preparing a statement failed: {}", Public(sqlite3_errmsg(connection)));
            return nullptr;
        }
        return statement;
    }

    static void finish(sqlite3_stmt* statement) {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }

    // Runs a prepared write whose parameter 1 is the key; `bind` binds the rest.
    // Stores `length` bytes under `key` as data in place: a zero-filled value of that size first,
    // which SQLite writes without building it in memory, then what `fill` hands its sink, written
    // into it chunk by chunk, all or nothing. Bound whole, SQLite would first build the row in
    // memory: a copy as large as the value. An exception from `fill` rolls back and goes on up.
    bool writeLargeBlob(const std::string& key, std::size_t length, const PreferencesSuite::DataFill& fill) {
        if (!readyToWrite() || !execute("SAVEPOINT largeValue")) return false;
        bool written = false;
        try {
            written = write(upsertValue, key,
                            [&](sqlite3_stmt* statement) {
                                sqlite3_bind_text(statement, 2, kTagData, -1, SQLITE_STATIC);
                                sqlite3_bind_zeroblob64(statement, 3, length);
                            }) &&
                      fillBlob(key, length, fill);
        } catch (...) {
            abandonSavepoint();
            throw;
        }
        // Outside a transaction the release is the commit, where a full disk shows; a release that
        // could not commit keeps the transaction open, and settle() rolls it back.
        if (written && execute("RELEASE largeValue")) return true;
        abandonSavepoint();
        return false;
    }

    // Inside a transaction, undoes and ends the savepoint of writeLargeBlob, unless the failure
    // made SQLite roll the whole transaction back already (a full disk while writing). Outside
    // one, settle() rolls back whatever the write left open.
    void abandonSavepoint() {
        if (transactionDepth == 0 || sqlite3_get_autocommit(db)) return;
        execute("ROLLBACK TO largeValue");
        execute("RELEASE largeValue");
    }

    // False when a write must not run: SQLite rolled back the enclosing transaction on a failure
    // (a write now would land on its own, outside it).
    bool readyToWrite() {
        if (transactionDepth == 0 || !sqlite3_get_autocommit(db)) return true;
        preferencesLog().error("A write was refused: its transaction was rolled back by a failure");
        return false;
    }

    // Outside a transaction, after every write, whatever way it ended: rolls back what a failure
    // left open (a commit refused by a full disk keeps its transaction, and with it the write lock
    // the other program waits for) and takes the failure noted since the write began, if any.
    // The one place that ends a transaction a failed write left open.
    std::optional<PreferencesStoreFailure> settle() {
        lockWait.reset();
        if (!sqlite3_get_autocommit(db)) {
            preferencesLog().error("A failed write left its transaction open; rolled it back");
            execute("ROLLBACK");
        }
        if (!writeFailed) return std::nullopt;
        writeFailed = false;
        PreferencesStoreFailure failure;
        const int primary = failedStatus & 0xff;
        if (primary == SQLITE_FULL || failedSystemError == ENOSPC || failedSystemError == EDQUOT) {
            failure.kind = PreferencesStoreFailure::Kind::diskFull;
        } else if (primary == SQLITE_READONLY || failedSystemError == EROFS || failedSystemError == EACCES ||
                   failedSystemError == EPERM) {
            failure.kind = PreferencesStoreFailure::Kind::readOnly;
        } else if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
            failure.kind = PreferencesStoreFailure::Kind::locked;
        }
        failure.detail = sqlite3_errstr(failedStatus);
        return failure;
    }

    bool writeLargeBlob(const std::string& key, const std::string& bytes) {
        return writeLargeBlob(key, bytes.size(), [&bytes](const PreferencesSuite::DataSink& sink) { sink(bytes); });
    }

    bool fillBlob(const std::string& key, std::size_t length, const PreferencesSuite::DataFill& fill) {
        sqlite3_stmt* select = prepare("SELECT rowid FROM preferences WHERE key = ?1");
        if (!select) return false;
        sqlite3_bind_text(select, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        const bool found = sqlite3_step(select) == SQLITE_ROW;
        const sqlite3_int64 row = found ? sqlite3_column_int64(select, 0) : 0;
        sqlite3_finalize(select);
        sqlite3_blob* blob = nullptr;
        int status = found ? sqlite3_blob_open(db, "main", "preferences", "value", row, 1, &blob) : SQLITE_ERROR;
        // Slices are gathered into chunks: a write into the blob per small slice would be slow.
        constexpr std::size_t kChunk = 64 * 1024;
        std::string chunk;
        std::size_t offset = 0;
        bool overrun = false;
        const auto put = [&](std::string_view bytes) {
            if (status == SQLITE_OK && !bytes.empty())
                status =
                    sqlite3_blob_write(blob, bytes.data(), static_cast<int>(bytes.size()), static_cast<int>(offset));
            offset += bytes.size();
        };
        const auto flush = [&] {
            put(chunk);
            chunk.clear();
        };
        try {
            if (status == SQLITE_OK) {
                chunk.reserve(kChunk);
                fill([&](std::string_view slice) {
                    if (offset + chunk.size() + slice.size() > length) overrun = true;
                    if (overrun || status != SQLITE_OK) return;
                    // A slice of a chunk or more goes as it is, not copied.
                    if (chunk.empty() && slice.size() >= kChunk) return put(slice);
                    while (!slice.empty()) {
                        const auto taken = std::min(slice.size(), kChunk - chunk.size());
                        chunk.append(slice.substr(0, taken));
                        slice.remove_prefix(taken);
                        if (chunk.size() == kChunk) flush();
                    }
                });
                if (!overrun) flush();
            }
        } catch (...) {
            if (blob) sqlite3_blob_close(blob);
            throw;
        }
        if (blob) sqlite3_blob_close(blob);
        if (status != SQLITE_OK) {
            noteFailure(status);
            preferencesLog().error("Writing a preference failed: {} ({})", Public(sqlite3_errstr(status)),
                                   Public(status));
            return false;
        }
        if (overrun || offset != length) {
            preferencesLog().error("A streamed preference was not of the length announced");
            return false;
        }
        return true;
    }

    template <class Bind>
    bool write(sqlite3_stmt* statement, const std::string& key, Bind&& bind) {
        sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        bind(statement);
        const int status = sqlite3_step(statement);
        finish(statement);
        if (status != SQLITE_DONE) {
            noteFailure(status);
            preferencesLog().error("Writing a preference failed: {} ({})", Public(sqlite3_errstr(status)),
                                   Public(status));
            return false;
        }
        return true;
    }
};

namespace {

// Bound in place, not copied (a value may be megabytes): every caller steps and resets the
// statement, clearing its bindings, while `text` or `bytes` is still alive.
bool bindText(sqlite3_stmt* statement, int index, const std::string& text) {
    return sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC) == SQLITE_OK;
}

bool bindBlob(sqlite3_stmt* statement, int index, const std::string& bytes) {
    // A null pointer would store NULL instead of an empty blob.
    return sqlite3_bind_blob(statement, index, bytes.empty() ? "" : bytes.data(), static_cast<int>(bytes.size()),
                             SQLITE_STATIC) == SQLITE_OK;
}

std::optional<PreferenceValue> decodeRow(sqlite3_stmt* statement) {
    const auto* tagText = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    const std::string tag = tagText ? tagText : "";
    const int storage = sqlite3_column_type(statement, 1);
    auto columnBytes = [&] {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 1));
        const int size = sqlite3_column_bytes(statement, 1);
        return bytes ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
    };
    if (tag == kTagData && storage == SQLITE_BLOB) return PreferenceValue{PreferenceValue::Data{columnBytes()}};
    if (tag == kTagString && storage == SQLITE_TEXT) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        const int size = sqlite3_column_bytes(statement, 1);
        return PreferenceValue{text ? std::string(text, static_cast<std::size_t>(size)) : std::string()};
    }
    if (tag == kTagBool && storage == SQLITE_INTEGER) return PreferenceValue{sqlite3_column_int64(statement, 1) != 0};
    if (tag == kTagInteger && storage == SQLITE_INTEGER)
        return PreferenceValue{static_cast<std::int64_t>(sqlite3_column_int64(statement, 1))};
    if (tag == kTagReal && storage == SQLITE_FLOAT) return PreferenceValue{sqlite3_column_double(statement, 1)};
    // SQLite stores a bound NaN as NULL; no other real becomes NULL.
    if (tag == kTagReal && storage == SQLITE_NULL) return PreferenceValue{std::numeric_limits<double>::quiet_NaN()};
    if ((tag == kTagArray || tag == kTagDictionary) && storage == SQLITE_BLOB) {
        const auto bytes = columnBytes();
        const auto json = nlohmann::json::from_cbor(bytes.begin(), bytes.end(), true, false);
        if (json.is_discarded()) return std::nullopt;
        if (tag == kTagArray ? !json.is_array() : !json.is_object()) return std::nullopt;
        return fromJson(json);
    }
    return std::nullopt;
}

// What the latest open() on this thread met, and the system's error of its latest failure.
thread_local PreferencesProblem lastOpenProblem;
thread_local int lastSystemError = 0;

struct SharedSuites {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<PreferencesSuite>> byFile;
    std::set<std::string> unopened;
    PreferencesSuite::KeyFilter sharedIgnored;
    bool standardUnopenable = false;
    bool sharedUnopenable = false;
    std::vector<PreferencesProblem> problems;
};

SharedSuites& sharedSuites() {
    static SharedSuites suites;
    return suites;
}

std::shared_ptr<PreferencesSuite> cachedSuite(const std::optional<std::filesystem::path>& folder, const char* name,
                                              bool SharedSuites::*unopenable) {
    auto& suites = sharedSuites();
    std::lock_guard lock(suites.mutex);
    if (suites.*unopenable || !folder) return nullptr;
    const auto file = (*folder / name).string();
    if (auto found = suites.byFile.find(file); found != suites.byFile.end()) return found->second;
    // Decided once: a file that could not be opened stays so for this process (the window says to
    // start Tallimo again once it is usable), rather than being tried again by whoever asks next,
    // the GUI thread among them, while the stores made at start hold no suite.
    if (suites.unopened.contains(file)) return nullptr;
    auto suite = PreferencesSuite::open(
        file, unopenable == &SharedSuites::sharedUnopenable ? suites.sharedIgnored : PreferencesSuite::KeyFilter());
    const PreferencesProblem problem = lastOpenProblem;
    if (suite) suites.byFile.emplace(file, suite);
    if (!suite) suites.unopened.insert(file);
    auto known = std::find_if(suites.problems.begin(), suites.problems.end(),
                              [&](const PreferencesProblem& each) { return each.file == file; });
    if (known == suites.problems.end() && (problem.damagedCopy || problem.failure)) {
        suites.problems.push_back(problem);
    } else if (known != suites.problems.end()) {
        if (problem.damagedCopy) known->damagedCopy = problem.damagedCopy;
        known->failure = problem.failure;
        if (!known->damagedCopy && !known->failure) suites.problems.erase(known);
    }
    return suite;
}

}  // namespace

PreferencesSuite::PreferencesSuite(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PreferencesSuite::~PreferencesSuite() {
    const auto watch = impl_->watch;
    if (!watch) return;
    std::lock_guard lock(watch->mutex);
    watch->suite = nullptr;
    if (watch->stop >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(watch->stop, &one, sizeof one);
    }
}

void PreferencesSuite::watchForOtherWriters() {
    const std::filesystem::path path(impl_->file);
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    int watchFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    int watchError = watchFd < 0 ? errno : 0;
    if (watchFd >= 0 &&
        ::inotify_add_watch(watchFd, folder.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO) < 0) {
        watchError = errno;
        ::close(watchFd);
        watchFd = -1;
    }
    // Without events (the user's inotify instances used up), the thread looks now and then.
    if (watchFd < 0) {
        preferencesLog().error("Watching the preferences folder failed: {}; looking now and then instead",
                               Public(std::strerror(watchError)));
    }
    const int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop < 0) {
        preferencesLog().error("Watching the preferences folder failed: {}", Public(std::strerror(errno)));
        if (watchFd >= 0) ::close(watchFd);
        return;
    }
    auto watch = std::make_shared<SuiteWatch>();
    watch->suite = this;
    watch->owner = weak_from_this();
    watch->stop = stop;
    impl_->watch = watch;
    // Detached: nothing ever waits for it, not even when a hung disk holds it inside SQLite.
    std::thread([watch, watchFd, name = path.filename().string()] {
        alignas(inotify_event) char buffer[4096];
        pollfd fds[2] = {{watch->stop, POLLIN, 0}, {watchFd, POLLIN, 0}};
        const nfds_t watched = watchFd >= 0 ? 2 : 1;
        // A commit writes the log before it updates the log's index, which no event announces:
        // after events, one more look once the folder has been quiet for a moment.
        constexpr int kSettleMilliseconds = 250;
        // Without events, a look now and then: a read of the file's version, a reload only when it moved.
        constexpr int kLookEveryMilliseconds = 30000;
        bool settling = false;
        for (;;) {
            const int ready = ::poll(fds, watched,
                                     watchFd < 0 ? kLookEveryMilliseconds
                                     : settling  ? kSettleMilliseconds
                                                 : -1);
            if (ready < 0 && errno != EINTR) break;
            if (ready < 0) continue;
            if (fds[0].revents) break;
            bool ours = ready == 0;  // the quiet moment after events, or the time to look
            settling = false;
            while (watchFd >= 0) {
                const auto got = ::read(watchFd, buffer, sizeof buffer);
                if (got <= 0) break;
                for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    if (event->len > 0 && std::string_view(event->name).starts_with(name)) {
                        ours = true;
                        settling = true;
                    }
                    at += sizeof(inotify_event) + event->len;
                }
            }
            if (!ours) continue;
            std::optional<std::vector<std::string>> changedKeys;
            {
                std::lock_guard lock(watch->mutex);
                if (!watch->suite) break;
                changedKeys = watch->suite->reloadIfChanged();
            }
            // The writer held the connection: another look once it is likely done.
            if (!changedKeys) settling = true;
            if (!changedKeys || changedKeys->empty()) continue;
            // Announced unlocked: a listener may let the suite go.
            const auto suite = watch->owner.lock();
            if (!suite) break;
            for (const auto& key : *changedKeys) suite->changed.emit(key);
        }
        std::lock_guard lock(watch->mutex);
        if (watchFd >= 0) ::close(watchFd);
        ::close(watch->stop);
        watch->stop = -1;
    }).detach();
}

std::optional<std::vector<std::string>> PreferencesSuite::reloadIfChanged() {
    std::vector<std::string> changedKeys;
    {
        // Never behind the writer, which may wait for the database lock for seconds.
        std::unique_lock lock(impl_->mutex, std::try_to_lock);
        if (!lock) return std::nullopt;
        const auto version = impl_->readDataVersion();
        // Nothing committed since the last load (another program only read the file): nothing to do,
        // and nothing to look at again.
        if (version < 0 || version == impl_->loadedVersion) return changedKeys;
        auto changes = impl_->stamped ? impl_->readChangesSinceLoaded() : std::nullopt;
        if (changes && changes->stamp >= impl_->loadedStamp) {
            // Only the rows written since the last load: a commit costs what it changed.
            impl_->loadedVersion = version;
            impl_->loadedStamp = changes->stamp;
            std::erase_if(changes->written, [&](const auto& row) { return impl_->lentAs(row.first, *row.second); });
            std::lock_guard storedLock(impl_->storedMutex);
            for (auto& [key, value] : changes->written) {
                const bool wasLent = impl_->lent.erase(key) > 0;
                auto& kept = impl_->stored[key];
                if (wasLent || !kept || !(*kept == *value)) changedKeys.push_back(key);
                kept = std::move(value);
            }
            for (const auto& key : changes->removed) {
                if (impl_->stored.erase(key) + impl_->lent.erase(key) > 0) changedKeys.push_back(key);
            }
        } else {
            // A file without stamps (or one replaced meanwhile): read whole.
            auto rows = impl_->readAllStored();
            if (rows) rowsReloaded += rows->size();
            impl_->releaseLargeCaches();
            if (!rows) return changedKeys;
            impl_->loadedVersion = version;
            if (impl_->stamped) impl_->loadedStamp = std::max<std::int64_t>(0, impl_->readStamp());
            std::map<std::string, Impl::Source> stillLent;
            for (const auto& [key, source] : impl_->lent) {
                const auto row = rows->find(key);
                if (row == rows->end() || !impl_->lentAs(key, *row->second)) continue;
                stillLent.emplace(key, source);
                rows->erase(row);
            }
            std::lock_guard storedLock(impl_->storedMutex);
            for (const auto& [key, value] : *rows) {
                const auto found = impl_->stored.find(key);
                if (found == impl_->stored.end() || !(*found->second == *value)) changedKeys.push_back(key);
            }
            for (const auto& [key, value] : impl_->stored) {
                if (!rows->contains(key)) changedKeys.push_back(key);
            }
            for (const auto& [key, source] : impl_->lent) {
                if (!stillLent.contains(key) && !rows->contains(key)) changedKeys.push_back(key);
            }
            impl_->stored = std::move(*rows);
            impl_->lent = std::move(stillLent);
        }
        impl_->releaseLargeCaches();
    }
    // A key this object has published shows the published value still: nothing changed for readers.
    std::lock_guard lock(impl_->publishedMutex);
    std::erase_if(changedKeys, [&](const std::string& key) { return impl_->published.contains(key); });
    return changedKeys;
}

namespace {

bool isDamage(int status) {
    const int primary = status & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Reads every page once: a file cut short or overwritten in the middle opens without complaint
// and fails only when the damaged page is read, which may be a save much later.
int checkIntegrity(sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    int status = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &statement, nullptr);
    if (status != SQLITE_OK) return status;
    status = sqlite3_step(statement);
    int result = SQLITE_OK;
    if (status == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        if (!text || std::string_view(text) != "ok") result = SQLITE_CORRUPT;
    } else if (status != SQLITE_DONE) {
        result = status;
    }
    sqlite3_finalize(statement);
    return result;
}

std::optional<ino_t> inodeOf(const std::string& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    return info.st_ino;
}

// "<file>.damaged-<UTC date and time>", with "-2", "-3"... when that name is taken.
std::string asideName(const std::string& file) {
    const auto seconds = static_cast<std::time_t>(SystemClock::shared().now().unixSeconds());
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
    const std::string base = file + ".damaged-" + stamp;
    std::string name = base;
    for (int n = 2; ::access(name.c_str(), F_OK) == 0; ++n) name = base + "-" + std::to_string(n);
    return name;
}

// Moves the database and its -wal/-shm files aside together, so the set can still be examined.
std::optional<std::string> moveAside(const std::string& file) {
    const std::string aside = asideName(file);
    if (::rename(file.c_str(), aside.c_str()) != 0) return std::nullopt;
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string from = file + suffix;
        const std::string to = aside + suffix;
        if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) ::unlink(from.c_str());
    }
    return aside;
}

}  // namespace

std::shared_ptr<PreferencesSuite> PreferencesSuite::open(const std::string& file, KeyFilter ignored) {
    // The one place that reads the file: allowed on any thread (see refuseOnGuiThread).
    const bool wasOpening = std::exchange(openingHere, true);
    struct Restore {
        bool value;
        ~Restore() { openingHere = value; }
    } restore{wasOpening};
    int failure = SQLITE_OK;
    auto& problem = lastOpenProblem;
    problem = PreferencesProblem{file, std::nullopt, std::nullopt};
    const auto before = inodeOf(file);
    std::unique_ptr<Impl> failed;
    const auto why = [&] {
        return lastSystemError != 0 ? std::string(std::strerror(lastSystemError))
                                    : std::string(sqlite3_errstr(failure));
    };
    if (auto suite = openOnce(file, failure, failed, ignored)) return suite;
    if (!isDamage(failure)) {
        problem.failure = why();
        return nullptr;
    }
    // A damaged file would turn off every later save: keep it for inspection and start afresh.
    // When the inode changed, another process has already done so.
    // The failed connection stays open until the files are aside: closing it would make SQLite
    // fold its log into the damaged file or delete it.
    if (before && inodeOf(file) == before) {
        const auto aside = moveAside(file);
        failed.reset();
        if (!aside) {
            preferencesLog().error("The preferences database {} is damaged and could not be moved aside",
                                   Public(std::filesystem::path(file).filename().string()));
            problem.failure = why();
            return nullptr;
        }
        problem.damagedCopy = *aside;
        preferencesLog().error("The preferences database {} was damaged; kept it as {} and started a fresh one",
                               Public(std::filesystem::path(file).filename().string()),
                               Public(std::filesystem::path(*aside).filename().string()));
    }
    failed.reset();
    auto fresh = openOnce(file, failure, failed, ignored);
    if (!fresh) problem.failure = why();
    return fresh;
}

std::shared_ptr<PreferencesSuite> PreferencesSuite::openOnce(const std::string& file, int& failure,
                                                             std::unique_ptr<Impl>& failed, KeyFilter ignored) {
    failure = SQLITE_OK;
    lastSystemError = 0;
    // Created up front so the file (and SQLite's -wal/-shm files, which copy its mode) is private.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        lastSystemError = errno;
        failure = SQLITE_CANTOPEN;
        return nullptr;
    }
    ::close(fd);

    // SQLite's memory statistics put one process-wide mutex around every allocation, so the GUI
    // thread and a worker reading preferences at once wait for each other (at start, for
    // milliseconds). Nothing reads the statistics. Only possible before SQLite is first set up.
    static const bool noMemoryStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    (void)noMemoryStatistics;

    // One connection to the file, waiting for the other process's lock up to the busy timeout.
    // Serialized by SQLite as well: the writer and the thread that watches the folder take turns
    // under `mutex`, and an auto extension that keeps the connection stays safe beside them.
    const auto connect = [&](sqlite3*& db, int flags) {
        if (const int status = sqlite3_open_v2(file.c_str(), &db, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
            status != SQLITE_OK) {
            failure = status;
            preferencesLog().error("Opening a preferences suite failed: {}",
                                   Public(db ? sqlite3_errmsg(db) : "out of memory"));
            return false;
        }
        sqlite3_busy_handler(db, &waitForOtherWriter, nullptr);
        // Closing writes nothing: the log is folded into the database as writes go (and by the next
        // opener), never at exit, where a disk that does not answer would hold the process.
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &refuseOnGuiThread, nullptr);
        return true;
    };
    constexpr const char* kSelectValue = "SELECT type, value FROM preferences WHERE key = ?1";
    constexpr const char* kSelectKeys = "SELECT key FROM preferences ORDER BY key";

    auto impl = std::make_unique<Impl>();
    impl->file = file;
    if (!connect(impl->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) return nullptr;
    // WAL lets readers go on while the other process writes; NORMAL syncing is safe from corruption
    // in WAL mode and spares an fsync per write (a power cut may undo only the latest writes).
    // Two processes making the file at once both switch it to WAL, and SQLite tells the later one
    // "busy" at once instead of waiting: waiting for the other's write to end (within the busy
    // timeout) lets the switch through, or finds it made.
    int walStatus = sqlite3_exec(impl->db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    for (int retry = 0; walStatus == SQLITE_BUSY && retry < 2; ++retry) {
        sqlite3_exec(impl->db, "BEGIN IMMEDIATE; COMMIT", nullptr, nullptr, nullptr);
        walStatus = sqlite3_exec(impl->db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    }
    // A switch that still fails goes through execute() once more, which says why.
    if ((walStatus != SQLITE_OK && !impl->execute("PRAGMA journal_mode=WAL")) ||
        !impl->execute("PRAGMA synchronous=NORMAL") ||
        !impl->execute("CREATE TABLE IF NOT EXISTS preferences ("
                       "key TEXT PRIMARY KEY NOT NULL, type TEXT NOT NULL, value)")) {
        failure = impl->lastFailure;
        failed = std::move(impl);
        return nullptr;
    }
    if (const int status = checkIntegrity(impl->db); status != SQLITE_OK) {
        failure = status;
        preferencesLog().error("Checking a preferences suite failed: {} ({})", Public(sqlite3_errstr(status)),
                               Public(status));
        failed = std::move(impl);
        return nullptr;
    }
    impl->selectValue = impl->prepare(kSelectValue);
    impl->upsertValue = impl->prepare(
        "INSERT INTO preferences (key, type, value) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(key) DO UPDATE SET type = excluded.type, value = excluded.value");
    impl->ignored = std::move(ignored);
    impl->stamped = impl->ensureStamps();
    if (impl->stamped) {
        // A row written carries the counter's next value, which its trigger then moves on.
        sqlite3_finalize(impl->upsertValue);
        impl->upsertValue = impl->prepare(
            "INSERT INTO preferences (key, type, value, stamp) VALUES (?1, ?2, ?3, "
            "(SELECT stamp FROM changes WHERE id = 1) + 1) "
            "ON CONFLICT(key) DO UPDATE SET type = excluded.type, value = excluded.value, stamp = excluded.stamp");
    }
    impl->deleteValue = impl->prepare("DELETE FROM preferences WHERE key = ?1");
    impl->selectKeys = impl->prepare(kSelectKeys);
    if (!impl->selectValue || !impl->upsertValue || !impl->deleteValue || !impl->selectKeys) {
        failure = sqlite3_errcode(impl->db);
        return nullptr;
    }
    impl->selectAll = impl->prepare("SELECT type, value, key FROM preferences");
    impl->dataVersion = impl->prepare("PRAGMA data_version");
    if (!impl->selectAll || !impl->dataVersion) {
        failure = sqlite3_errcode(impl->db);
        return nullptr;
    }
    if (impl->stamped) {
        impl->selectStamp = impl->prepare("SELECT stamp FROM changes WHERE id = 1");
        impl->selectChangedKeys = impl->prepare("SELECT key FROM preferences WHERE stamp > ?1");
        impl->selectRemovedKeys = impl->prepare("SELECT key FROM removals WHERE stamp > ?1");
        impl->stamped = impl->selectStamp && impl->selectChangedKeys && impl->selectRemovedKeys;
    }
    // The version and the counter first: a commit of the other program after them makes the
    // watcher load what it wrote.
    impl->loadedVersion = impl->readDataVersion();
    if (impl->stamped) impl->loadedStamp = std::max<std::int64_t>(0, impl->readStamp());
    auto rows = impl->readAllStored();
    if (!rows) {
        failure = sqlite3_errcode(impl->db);
        return nullptr;
    }
    impl->stored = std::move(*rows);
    impl->releaseLargeCaches();
    auto suite = std::shared_ptr<PreferencesSuite>(new PreferencesSuite(std::move(impl)));
    suite->watchForOtherWriters();
    return suite;
}

std::shared_ptr<PreferencesSuite> PreferencesSuite::standard() {
    return cachedSuite(Container::configFolder(), kStandardFileName, &SharedSuites::standardUnopenable);
}

std::shared_ptr<PreferencesSuite> PreferencesSuite::shared() {
    return cachedSuite(Container::appGroupFolder(), kSharedFileName, &SharedSuites::sharedUnopenable);
}

std::uint64_t PreferencesSuite::rowsReloadedForTesting() { return rowsReloaded.load(); }

void PreferencesSuite::ignoreInShared(KeyFilter ignored) {
    auto& suites = sharedSuites();
    std::lock_guard lock(suites.mutex);
    suites.sharedIgnored = std::move(ignored);
}

void PreferencesSuite::simulateUnopenableForTesting(bool standardUnopenable, bool sharedUnopenable) {
    auto& suites = sharedSuites();
    std::lock_guard lock(suites.mutex);
    suites.standardUnopenable = standardUnopenable;
    suites.sharedUnopenable = sharedUnopenable;
}

std::string storeFailureMessage(const PreferencesStoreFailure& failure) {
    // What is refused stays shown and is stored again by itself while the app runs; a Quit asks
    // before leaving it behind. Nothing here promises more than that.
    switch (failure.kind) {
        case PreferencesStoreFailure::Kind::diskFull:
            return localized(
                "Tallimo could not save your latest change because the disk is full. It is kept and saved as soon as "
                "there is space while Tallimo is running.");
        case PreferencesStoreFailure::Kind::readOnly:
            return localized(
                "Tallimo could not save your latest change because its data file cannot be written. Check the "
                "permissions of Tallimo's data folder; the change is kept and saved once the file can be written "
                "while Tallimo is running.");
        case PreferencesStoreFailure::Kind::locked:
            return localized(
                "Tallimo could not save your latest change because another program is holding its data file. It is "
                "kept and saved once the file is free while Tallimo is running.");
        case PreferencesStoreFailure::Kind::other:
            break;
    }
    return localized(
        "Tallimo could not save your latest change. It is kept and saved once it can be while Tallimo is running; "
        "contact support if this continues.");
}

std::vector<PreferencesProblem> preferencesProblems() {
    auto& suites = sharedSuites();
    std::lock_guard lock(suites.mutex);
    return suites.problems;
}

bool PreferencesSuite::closeAll(std::chrono::milliseconds limit) {
    std::map<std::string, std::shared_ptr<PreferencesSuite>> released;
    {
        auto& suites = sharedSuites();
        std::lock_guard lock(suites.mutex);
        released.swap(suites.byFile);
    }
    if (released.empty()) return true;
    // On a thread of its own: a file system that does not answer holds that thread, not the caller.
    auto closed = std::make_shared<std::promise<void>>();
    auto done = closed->get_future();
    std::thread([released = std::move(released), closed]() mutable {
        released.clear();
        closed->set_value();
    }).detach();
    return done.wait_for(limit) == std::future_status::ready;
}

void PreferencesSuite::resetForTesting() {
    std::map<std::string, std::shared_ptr<PreferencesSuite>> released;
    {
        auto& suites = sharedSuites();
        std::lock_guard lock(suites.mutex);
        released.swap(suites.byFile);
        suites.unopened.clear();
        suites.standardUnopenable = false;
        suites.sharedUnopenable = false;
        suites.problems.clear();
    }
    // Queued writes land before the files may go away.
    for (const auto& [file, suite] : released) suite->flush();
}

std::optional<PreferenceValue> PreferencesSuite::value(const std::string& key) const {
    auto stored = storedValue(key);
    return stored ? std::move(*stored) : std::nullopt;
}

namespace {

std::optional<std::optional<PreferenceValue>> readValue(sqlite3_stmt* statement, const std::string& key) {
    bindText(statement, 1, key);
    std::optional<std::optional<PreferenceValue>> result;
    const int status = sqlite3_step(statement);
    if (status == SQLITE_ROW) {
        result.emplace(decodeRow(statement));
    } else if (status == SQLITE_DONE) {
        result.emplace(std::nullopt);
    } else {
        preferencesLog().error("Reading a preference failed: {} ({})", Public(sqlite3_errstr(status)), Public(status));
    }
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return result;
}

}  // namespace

std::optional<std::optional<PreferenceValue>> PreferencesSuite::storedValue(const std::string& key) const {
    if (impl_->readsStoredOnly()) {
        // The writer's thread and a transaction read the file itself, in the order they store.
        std::lock_guard lock(impl_->mutex);
        return readValue(impl_->selectValue, key);
    }
    {
        std::lock_guard lock(impl_->publishedMutex);
        if (const auto found = impl_->published.find(key); found != impl_->published.end()) {
            return std::optional<std::optional<PreferenceValue>>(*found->second.first);
        }
    }
    Impl::Source source;
    {
        std::lock_guard lock(impl_->storedMutex);
        if (const auto found = impl_->stored.find(key); found != impl_->stored.end())
            return std::optional<std::optional<PreferenceValue>>(*found->second);
        const auto found = impl_->lent.find(key);
        if (found == impl_->lent.end()) return std::optional<std::optional<PreferenceValue>>(std::nullopt);
        source = found->second;
    }
    // Encoded again outside the lock: nothing else waits for it.
    const auto value = Impl::encoded(*source);
    if (!value) return std::nullopt;
    return std::optional<std::optional<PreferenceValue>>(*value);
}

namespace {
template <class T>
std::optional<T> alternative(std::optional<PreferenceValue> value) {
    if (!value) return std::nullopt;
    if (auto* found = std::get_if<T>(&value->value)) return std::move(*found);
    return std::nullopt;
}
}  // namespace

std::optional<Bytes> PreferencesSuite::data(const std::string& key) const {
    auto found = alternative<PreferenceValue::Data>(value(key));
    if (!found) return std::nullopt;
    return std::move(found->bytes);
}

std::shared_ptr<const Bytes> PreferencesSuite::sharedData(const std::string& key) const {
    if (!impl_->readsStoredOnly()) {
        std::unique_lock lock(impl_->publishedMutex);
        if (const auto found = impl_->published.find(key); found != impl_->published.end()) {
            const auto& published = found->second.first;
            const auto* data = *published ? std::get_if<PreferenceValue::Data>(&(*published)->value) : nullptr;
            if (!data) return nullptr;
            return std::shared_ptr<const Bytes>(published, &data->bytes);
        }
        std::unique_lock storedLock(impl_->storedMutex);
        if (const auto found = impl_->stored.find(key); found != impl_->stored.end()) {
            const auto* data = std::get_if<PreferenceValue::Data>(&found->second->value);
            return data ? std::shared_ptr<const Bytes>(found->second, &data->bytes) : nullptr;
        }
        const auto found = impl_->lent.find(key);
        if (found == impl_->lent.end()) return nullptr;
        const auto source = found->second;
        storedLock.unlock();
        lock.unlock();
        const auto value = Impl::encoded(*source);
        return value ? std::shared_ptr<const Bytes>(value, &std::get<PreferenceValue::Data>(value->value).bytes)
                     : nullptr;
    }
    auto bytes = data(key);
    return bytes ? std::make_shared<const Bytes>(std::move(*bytes)) : nullptr;
}

std::optional<std::string> PreferencesSuite::string(const std::string& key) const {
    return alternative<std::string>(value(key));
}

std::optional<bool> PreferencesSuite::boolean(const std::string& key) const { return alternative<bool>(value(key)); }

std::optional<std::int64_t> PreferencesSuite::integer(const std::string& key) const {
    return alternative<std::int64_t>(value(key));
}

std::optional<double> PreferencesSuite::real(const std::string& key) const {
    const auto stored = value(key);
    if (!stored) return std::nullopt;
    if (const auto* number = std::get_if<double>(&stored->value)) return *number;
    if (const auto* number = std::get_if<std::int64_t>(&stored->value)) return static_cast<double>(*number);
    return std::nullopt;
}

std::optional<PreferenceArray> PreferencesSuite::array(const std::string& key) const {
    return alternative<PreferenceArray>(value(key));
}

std::optional<PreferenceDictionary> PreferencesSuite::dictionary(const std::string& key) const {
    return alternative<PreferenceDictionary>(value(key));
}

std::vector<std::string> PreferencesSuite::keys() const {
    if (impl_->readsStoredOnly()) {
        std::lock_guard lock(impl_->mutex);
        auto* statement = impl_->selectKeys;
        std::vector<std::string> result;
        int status;
        while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            result.emplace_back(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
        }
        if (status != SQLITE_DONE) {
            preferencesLog().error("Listing preferences failed: {} ({})", Public(sqlite3_errstr(status)),
                                   Public(status));
        }
        Impl::finish(statement);
        return result;
    }
    std::set<std::string> merged;
    {
        std::lock_guard lock(impl_->storedMutex);
        for (const auto& [key, value] : impl_->stored) merged.insert(key);
        for (const auto& [key, source] : impl_->lent) merged.insert(key);
    }
    std::lock_guard lock(impl_->publishedMutex);
    for (const auto& [key, entry] : impl_->published) {
        if (*entry.first) {
            merged.insert(key);
        } else {
            merged.erase(key);
        }
    }
    return std::vector<std::string>(merged.begin(), merged.end());
}

// Writing.

// Writing behind: one queue per suite, stored in order on the writer. A store the disk refuses
// stays at the head of the queue, published and owed with everything behind it, until a later
// attempt lands it: a published value is never taken back by a refusal.

struct PreferencesSuite::Queued {
    std::uint64_t sequence = 0;
    std::shared_ptr<const PublishedPreferences> values;
    std::vector<std::uint64_t> numbers;
    // A store: true when it landed. Without one, `job` runs once everything before it landed.
    std::function<bool(PreferencesSuite&, const PublishedPreferences&)> write;
    std::function<void()> job;
    // Runs instead of waiting when its turn comes behind a refused store.
    std::function<void()> ifRefused;
    // Refused, it is dropped instead of owed (a transaction() whose caller hears the outcome).
    bool answersForItself = false;
};

namespace {

// The suites that write behind, for the quit: what they owe is tried once more and counted.
std::mutex behindMutex;
std::vector<std::weak_ptr<PreferencesSuite>>& suitesWritingBehind() {
    static auto* suites = new std::vector<std::weak_ptr<PreferencesSuite>>;  // never destroyed: used at exit
    return *suites;
}

// Set while the writer stores one queued store: the refusal SQLite gave it, if any. A store whose
// body failed without one is invalid rather than refused.
thread_local bool storingQueued = false;
// How soon after a refusal by another program's lock a store queued behind it waits for the lock
// again by itself.
constexpr std::chrono::seconds kRetryAfterRefusal{1};
thread_local std::optional<PreferencesStoreFailure> queuedRefusal;

void runGuarded(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& error) {
        preferencesLog().error("Work after a preference store failed: {}", Public(std::string(error.what())));
    } catch (...) {
        preferencesLog().error("Work after a preference store failed");
    }
}

}  // namespace

void PreferencesSuite::writeBehind(BackgroundWriter& writer) {
    impl_->writer.store(&writer);
    noteWritesBehind();
}

bool PreferencesSuite::writesBehind() const { return impl_->writer.load() != nullptr; }

void PreferencesSuite::noteWritesBehind() {
    std::lock_guard lock(behindMutex);
    auto& suites = suitesWritingBehind();
    std::erase_if(suites, [](const std::weak_ptr<PreferencesSuite>& each) { return each.expired(); });
    for (const auto& each : suites) {
        if (each.lock().get() == this) return;
    }
    suites.push_back(weak_from_this());
}

void PreferencesSuite::flush() {
    if (auto* writer = impl_->writer.load()) writer->drain();
}

bool PreferencesSuite::writesDirectly() const {
    if (!impl_->writer.load() && impl_->writerForCaller()) const_cast<PreferencesSuite*>(this)->noteWritesBehind();
    return !impl_->writerForCaller() || impl_->readsStoredOnly();
}

std::vector<std::uint64_t> PreferencesSuite::publish(const std::shared_ptr<const PublishedPreferences>& values) {
    std::vector<std::shared_ptr<const std::optional<PreferenceValue>>> replaced;  // released unlocked
    std::lock_guard lock(impl_->publishedMutex);
    std::vector<std::uint64_t> numbers;
    for (const auto& [key, value] : *values) {
        const auto number = ++impl_->lastNumber;
        auto& entry = impl_->published[key];
        replaced.push_back(std::move(entry.first));
        // Points into `values`, which the queued write holds as well.
        entry = {std::shared_ptr<const std::optional<PreferenceValue>>(values, &value), number};
        numbers.push_back(number);
    }
    return numbers;
}

void PreferencesSuite::unpublish(const PublishedPreferences& values, const std::vector<std::uint64_t>& numbers,
                                 bool stored) {
    std::vector<std::string> dropped;
    std::vector<std::shared_ptr<const std::optional<PreferenceValue>>> released;  // freed unlocked
    {
        std::lock_guard lock(impl_->publishedMutex);
        std::size_t index = 0;
        for (const auto& [key, value] : values) {
            const auto found = impl_->published.find(key);
            // A later publication of the key is still on its way and stays.
            if (found != impl_->published.end() && found->second.second == numbers[index]) {
                released.push_back(std::move(found->second.first));
                impl_->published.erase(found);
                dropped.push_back(key);
            }
            ++index;
        }
    }
    if (stored) return;
    preferencesLog().error("A preference change was invalid and is not stored; the stored values are back");
    for (const auto& key : dropped) changed.emit(key);
}

void PreferencesSuite::enqueue(std::shared_ptr<Queued> queued) {
    auto* writer = impl_->writerForCaller();
    std::uint64_t sequence = 0;
    {
        std::lock_guard lock(impl_->queueMutex);
        sequence = queued->sequence = ++impl_->lastSequence;
        impl_->queue.push_back(std::move(queued));
    }
    writer->post([self = shared_from_this(), sequence] { self->storeQueued(sequence, false); });
}

void PreferencesSuite::storeQueued(std::uint64_t upTo, bool retrying) {
    for (;;) {
        std::shared_ptr<Queued> head;
        std::vector<std::function<void()>> instead;
        {
            std::lock_guard lock(impl_->queueMutex);
            if (impl_->queue.empty() || impl_->queue.front()->sequence > upTo) return;
            // A store queued right behind a refusal by another program's lock waits for the next try
            // instead of waiting for that lock (or a quit's patience) again at once; what must not
            // wait behind a refusal runs its other course. A full or read-only disk answers at once,
            // and is asked again with each store.
            if (impl_->refusal && impl_->refusal->kind == PreferencesStoreFailure::Kind::locked && !retrying &&
                std::chrono::steady_clock::now() - impl_->refusedAt < kRetryAfterRefusal) {
                for (auto it = impl_->queue.begin(); it != impl_->queue.end() && (*it)->sequence <= upTo;) {
                    if ((*it)->ifRefused) {
                        instead.push_back(std::move((*it)->ifRefused));
                        it = impl_->queue.erase(it);
                    } else {
                        ++it;
                    }
                }
            } else {
                head = impl_->queue.front();
            }
        }
        if (!head) {
            for (const auto& work : instead) runGuarded(work);
            owedChanged.emit();
            return;
        }
        bool stored = true;
        std::optional<PreferencesStoreFailure> refusal;
        if (head->write) {
            storingQueued = true;
            queuedRefusal.reset();
            try {
                stored = head->write(*this, *head->values);
            } catch (...) {
                stored = false;
            }
            storingQueued = false;
            refusal = std::exchange(queuedRefusal, std::nullopt);
        } else if (head->job) {
            runGuarded(head->job);
        }
        bool announce = false;
        {
            std::lock_guard lock(impl_->queueMutex);
            if (!stored && refusal && !head->answersForItself) {
                // Kept at the head, published: the disk may take it later. What must not wait
                // behind it runs its other course now.
                announce = true;
                // The first reason given stays unless a later one says more.
                if (!impl_->refusal || refusal->kind != PreferencesStoreFailure::Kind::other) impl_->refusal = refusal;
                impl_->refusedAt = std::chrono::steady_clock::now();
                for (auto it = impl_->queue.begin(); it != impl_->queue.end();) {
                    if ((*it)->ifRefused) {
                        instead.push_back(std::move((*it)->ifRefused));
                        it = impl_->queue.erase(it);
                    } else {
                        ++it;
                    }
                }
            } else {
                if (!impl_->queue.empty() && impl_->queue.front() == head) impl_->queue.pop_front();
                if (impl_->refusal && (stored || !refusal)) {
                    impl_->refusal.reset();
                    announce = true;
                }
            }
        }
        if (announce && !instead.empty()) {
            for (const auto& work : instead) runGuarded(work);
        }
        if (!stored && refusal && !head->answersForItself) {
            preferencesLog().error("A preference change could not be stored; it is kept and stored again later");
            owedChanged.emit();
            return;
        }
        if (head->values && !head->values->empty()) unpublish(*head->values, head->numbers, stored);
        if (announce) owedChanged.emit();
    }
}

std::optional<OwedPreferences> PreferencesSuite::owed() const {
    std::lock_guard lock(impl_->queueMutex);
    if (!impl_->refusal) return std::nullopt;
    OwedPreferences owed;
    owed.failure = *impl_->refusal;
    for (const auto& queued : impl_->queue) {
        if (queued->values && !queued->values->empty()) ++owed.changes;
    }
    // A store whose values were all removals of nothing still counts as the change it is.
    if (owed.changes == 0) owed.changes = 1;
    return owed;
}

void PreferencesSuite::retryOwed() {
    auto* writer = impl_->writer.load();
    if (!writer) return;
    std::uint64_t upTo = 0;
    {
        std::lock_guard lock(impl_->queueMutex);
        if (!impl_->refusal) return;
        upTo = impl_->lastSequence;
    }
    writer->post([self = shared_from_this(), upTo] { self->storeQueued(upTo, true); });
}

void PreferencesSuite::afterStored(std::function<void()> job, std::function<void()> ifRefused) {
    if (!impl_->writer.load() && !impl_->writerForCaller()) return job();
    auto queued = std::make_shared<Queued>();
    queued->job = std::move(job);
    queued->ifRefused = std::move(ifRefused);
    enqueue(std::move(queued));
}

void PreferencesSuite::retryOwedEverywhere() {
    std::vector<std::shared_ptr<PreferencesSuite>> suites;
    {
        std::lock_guard lock(behindMutex);
        for (const auto& each : suitesWritingBehind()) {
            if (auto suite = each.lock()) suites.push_back(std::move(suite));
        }
    }
    for (const auto& suite : suites) suite->retryOwed();
}

std::optional<OwedPreferences> PreferencesSuite::owedEverywhere() {
    std::vector<std::shared_ptr<PreferencesSuite>> suites;
    {
        std::lock_guard lock(behindMutex);
        for (const auto& each : suitesWritingBehind()) {
            if (auto suite = each.lock()) suites.push_back(std::move(suite));
        }
    }
    std::optional<OwedPreferences> all;
    for (const auto& suite : suites) {
        const auto owed = suite->owed();
        if (!owed) continue;
        if (!all) {
            all = owed;
        } else {
            all->changes += owed->changes;
        }
    }
    return all;
}

std::size_t PreferencesSuite::unstoredEverywhere() {
    std::vector<std::shared_ptr<PreferencesSuite>> suites;
    {
        std::lock_guard lock(behindMutex);
        for (const auto& each : suitesWritingBehind()) {
            if (auto suite = each.lock()) suites.push_back(std::move(suite));
        }
    }
    std::size_t changes = 0;
    for (const auto& suite : suites) {
        std::lock_guard lock(suite->impl_->queueMutex);
        for (const auto& queued : suite->impl_->queue) {
            if (queued->values && !queued->values->empty()) ++changes;
        }
    }
    return changes;
}

void PreferencesSuite::storeBehind(PublishedPreferences values,
                                   std::function<bool(PreferencesSuite&, const PublishedPreferences&)> write) {
    auto queued = std::make_shared<Queued>();
    queued->values = std::make_shared<const PublishedPreferences>(std::move(values));
    queued->numbers = publish(queued->values);
    queued->write = std::move(write);
    for (const auto& [key, value] : *queued->values) changed.emit(key);
    enqueue(std::move(queued));
}

bool PreferencesSuite::set(const std::string& key, PreferenceValue value) {
    if (writesDirectly()) return setNow(key, value);
    // Moved, not copied: the sync document is a value of a megabyte or more, saved from the GUI thread.
    PublishedPreferences values;
    values.emplace(key, std::move(value));
    storeBehind(std::move(values), [key](PreferencesSuite& suite, const PublishedPreferences& published) {
        return suite.setNow(key, *published.at(key));
    });
    return true;
}

bool PreferencesSuite::remove(const std::string& key) {
    if (writesDirectly()) return removeNow(key);
    storeBehind({{key, std::nullopt}},
                [key](PreferencesSuite& suite, const PublishedPreferences&) { return suite.removeNow(key); });
    return true;
}

bool PreferencesSuite::transaction(const std::function<void(PreferencesSuite&)>& body) {
    if (writesDirectly()) return transactionNow(body);
    // Behind the writes queued before it; this thread waits, as callers of a transaction expect, and
    // hears a refusal (its own, or one of the stores before it) as false: it owes nothing.
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    auto queued = std::make_shared<Queued>();
    queued->values = std::make_shared<const PublishedPreferences>();
    queued->answersForItself = true;
    queued->write = [&body, done](PreferencesSuite& suite, const PublishedPreferences&) {
        try {
            const bool stored = suite.transactionNow(body);
            done->set_value(stored);
            return stored;
        } catch (...) {
            done->set_exception(std::current_exception());
            return false;
        }
    };
    queued->ifRefused = [done] { done->set_value(false); };
    enqueue(std::move(queued));
    return result.get();
}

void PreferencesSuite::transactionLater(PublishedPreferences published, std::function<void(PreferencesSuite&)> body) {
    transactionLater(std::move(published),
                     [body = std::move(body)](PreferencesSuite& suite, const PublishedPreferences&) { body(suite); });
}

void PreferencesSuite::transactionLater(PublishedPreferences published,
                                        std::function<void(PreferencesSuite&, const PublishedPreferences&)> body) {
    auto run = [body = std::move(body)](PreferencesSuite& suite, const PublishedPreferences& values) {
        // An exception from the body rolls the transaction back and reads as not stored.
        return suite.transactionNow([&](PreferencesSuite& inside) { body(inside, values); });
    };
    if (writesDirectly()) {
        bool stored = false;
        try {
            stored = run(*this, published);
        } catch (...) {
            stored = false;
        }
        if (!stored) preferencesLog().error("A preference change could not be stored");
        return;
    }
    storeBehind(std::move(published), std::move(run));
}

bool PreferencesSuite::setNow(const std::string& key, const PreferenceValue& value) {
    std::string encodedTree;  // an array or dictionary as CBOR, alive until the statement has run
    std::unique_lock lock(impl_->mutex);
    if (impl_->transactionDepth == 0) impl_->writeFailed = false;
    const auto* data = std::get_if<PreferenceValue::Data>(&value.value);
    const bool written =
        data && data->bytes.size() >= kLargeBlobBytes
            ? impl_->writeLargeBlob(key, data->bytes)
            : impl_->readyToWrite() && impl_->write(impl_->upsertValue, key, [&](sqlite3_stmt* statement) {
                  std::visit(
                      [&](const auto& v) {
                          using T = std::decay_t<decltype(v)>;
                          auto tag = [&](const char* name) {
                              sqlite3_bind_text(statement, 2, name, -1, SQLITE_STATIC);
                          };
                          if constexpr (std::is_same_v<T, PreferenceValue::Data>) {
                              tag(kTagData);
                              bindBlob(statement, 3, v.bytes);
                          } else if constexpr (std::is_same_v<T, std::string>) {
                              tag(kTagString);
                              bindText(statement, 3, v);
                          } else if constexpr (std::is_same_v<T, bool>) {
                              tag(kTagBool);
                              sqlite3_bind_int64(statement, 3, v ? 1 : 0);
                          } else if constexpr (std::is_same_v<T, std::int64_t>) {
                              tag(kTagInteger);
                              sqlite3_bind_int64(statement, 3, v);
                          } else if constexpr (std::is_same_v<T, double>) {
                              tag(kTagReal);
                              sqlite3_bind_double(statement, 3, v);
                          } else {
                              tag(std::is_same_v<T, PreferenceArray> ? kTagArray : kTagDictionary);
                              const auto encoded = nlohmann::json::to_cbor(toJson(value));
                              encodedTree.assign(encoded.begin(), encoded.end());
                              bindBlob(statement, 3, encodedTree);
                          }
                      },
                      value.value);
              });
    if (written) impl_->noteStored(key, std::make_shared<const PreferenceValue>(value));
    return finishWrite(lock, written, key);
}

bool PreferencesSuite::finishWrite(std::unique_lock<std::recursive_mutex>& lock, bool written, const std::string& key) {
    // Within a transaction the change is announced, and a failure noted, when it ends.
    if (impl_->transactionDepth > 0) {
        if (written) impl_->pendingChanges.push_back(key);
        return written;
    }
    const auto failure = impl_->settle();
    if (written) impl_->noteOwnCommit();
    lock.unlock();
    noteStoreOutcome(failure, written);
    if (written) changed.emit(key);
    return written;
}

void PreferencesSuite::noteStoreOutcome(const std::optional<PreferencesStoreFailure>& failure, bool stored) {
    if (!failure && !stored) return;  // refused before it reached SQLite (a short stream, say)
    if (failure && storingQueued) queuedRefusal = failure;
    {
        std::lock_guard lock(impl_->failureMutex);
        impl_->lastStoreFailure = failure;
    }
    if (failure) storeFailed.emit(*failure);
}

std::optional<PreferencesStoreFailure> PreferencesSuite::lastStoreFailure() const {
    std::lock_guard lock(impl_->failureMutex);
    return impl_->lastStoreFailure;
}

bool PreferencesSuite::setData(const std::string& key, Bytes bytes) {
    return set(key, PreferenceValue{PreferenceValue::Data{std::move(bytes)}});
}

bool PreferencesSuite::setDataStreamed(const std::string& key, std::size_t length, const DataFill& fill) {
    if (!writesDirectly() || length < kLargeBlobBytes) {
        // Published to readers, or small: held whole as any other value.
        Bytes bytes;
        bytes.reserve(length);
        fill([&bytes](std::string_view slice) { bytes += slice; });
        if (bytes.size() != length) {
            preferencesLog().error("A streamed preference was not of the length announced");
            return false;
        }
        return setData(key, std::move(bytes));
    }
    std::unique_lock lock(impl_->mutex);
    if (impl_->transactionDepth == 0) impl_->writeFailed = false;
    bool written = false;
    try {
        written = impl_->writeLargeBlob(key, length, fill);
    } catch (...) {
        if (impl_->transactionDepth == 0) impl_->settle();
        throw;
    }
    if (written) {
        // Streamed so that it is never held whole: what is kept for readers is read back.
        auto stored = readValue(impl_->selectValue, key);
        impl_->noteStored(key,
                          stored && *stored ? std::make_shared<const PreferenceValue>(std::move(**stored)) : nullptr);
    }
    return finishWrite(lock, written, key);
}
bool PreferencesSuite::setDataLent(const std::string& key, std::shared_ptr<const DataSource> source) {
    // Published, it is held as bytes for readers until it lands: nothing is lent to them.
    if (!writesDirectly()) return setDataStreamed(key, source->length, source->fill);
    std::unique_lock lock(impl_->mutex);
    if (impl_->transactionDepth == 0) impl_->writeFailed = false;
    bool written = false;
    try {
        if (source->length >= kLargeBlobBytes) {
            written = impl_->writeLargeBlob(key, source->length, source->fill);
        } else if (const auto value = Impl::encoded(*source)) {
            const auto& bytes = std::get<PreferenceValue::Data>(value->value).bytes;
            written = impl_->readyToWrite() && impl_->write(impl_->upsertValue, key, [&](sqlite3_stmt* statement) {
                sqlite3_bind_text(statement, 2, kTagData, -1, SQLITE_STATIC);
                bindBlob(statement, 3, bytes);
            });
        }
    } catch (...) {
        if (impl_->transactionDepth == 0) impl_->settle();
        throw;
    }
    if (written) impl_->noteKept(key, Impl::Kept{nullptr, std::move(source)});
    return finishWrite(lock, written, key);
}

bool PreferencesSuite::setString(const std::string& key, const std::string& text) {
    return set(key, PreferenceValue{text});
}
bool PreferencesSuite::setBoolean(const std::string& key, bool flag) { return set(key, PreferenceValue{flag}); }
bool PreferencesSuite::setInteger(const std::string& key, std::int64_t number) {
    return set(key, PreferenceValue{number});
}
bool PreferencesSuite::setReal(const std::string& key, double number) { return set(key, PreferenceValue{number}); }

bool PreferencesSuite::removeNow(const std::string& key) {
    std::unique_lock lock(impl_->mutex);
    if (impl_->transactionDepth == 0) impl_->writeFailed = false;
    const bool written = impl_->readyToWrite() && impl_->write(impl_->deleteValue, key, [](sqlite3_stmt*) {});
    if (written) impl_->noteStored(key, nullptr);
    return finishWrite(lock, written, key);
}

bool PreferencesSuite::transactionNow(const std::function<void(PreferencesSuite&)>& body) {
    std::unique_lock lock(impl_->mutex);
    if (impl_->transactionDepth > 0) {
        // Joins the outer transaction; an exception travels up and rolls the whole of it back.
        ++impl_->transactionDepth;
        try {
            body(*this);
        } catch (...) {
            --impl_->transactionDepth;
            throw;
        }
        --impl_->transactionDepth;
        return true;
    }
    impl_->writeFailed = false;
    // IMMEDIATE takes the write lock at once (waiting up to the busy timeout), so a read-modify-write
    // in the body cannot be overtaken by another process.
    if (!impl_->readyToWrite() || !impl_->execute("BEGIN IMMEDIATE")) {
        const auto failure = impl_->settle();
        lock.unlock();
        noteStoreOutcome(failure, false);
        return false;
    }
    impl_->transactionDepth = 1;
    impl_->transactionThread.store(std::this_thread::get_id());
    impl_->pendingChanges.clear();
    impl_->pendingStored.clear();
    const auto end = [this] {
        impl_->transactionDepth = 0;
        impl_->transactionThread.store(std::thread::id{});
        auto changes = std::move(impl_->pendingChanges);
        impl_->pendingChanges.clear();
        return changes;
    };
    try {
        body(*this);
    } catch (...) {
        // SQLite may have rolled it back already, on the failure that led here.
        if (!sqlite3_get_autocommit(impl_->db)) impl_->execute("ROLLBACK");
        end();
        impl_->pendingStored.clear();
        const auto failure = impl_->settle();
        lock.unlock();
        noteStoreOutcome(failure, false);
        throw;
    }
    auto changes = end();
    bool committed = false;
    if (sqlite3_get_autocommit(impl_->db)) {
        // A failed write in the body made SQLite roll the whole transaction back; the writes the
        // body made after it were refused.
        preferencesLog().error("A transaction was rolled back by a failed write");
    } else if (impl_->writeFailed) {
        // A write in the body failed and SQLite undid that statement alone: the transaction lands
        // whole or not at all, so the rest goes too (settle() rolls it back).
        preferencesLog().error("A transaction with a failed write is not committed");
    } else {
        // A failed commit may keep the transaction open, and settle() rolls it back.
        committed = impl_->execute("COMMIT");
    }
    if (committed) {
        impl_->commitStored();
    } else {
        impl_->pendingStored.clear();
    }
    const auto failure = impl_->settle();
    if (committed) impl_->noteOwnCommit();
    impl_->releaseLargeCaches();
    lock.unlock();
    noteStoreOutcome(failure, committed);
    if (!committed) return false;
    for (const auto& key : changes) changed.emit(key);
    return true;
}

}  // namespace tallimo
