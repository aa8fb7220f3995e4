#include "core/platform/PreferencesConnection.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "core/platform/BackgroundWriter.h"
#include "core/platform/PreferencesEncoding.h"

namespace tallimo {

namespace {

// The app and the widget host write the same file at once; a writer waits this long for the lock.
constexpr int kBusyTimeoutMilliseconds = 5000;
constexpr std::chrono::milliseconds kLockLookEvery{10};
// Data values from this size on are written into their row in place (see writeLarge).
constexpr std::size_t kLargeBlobBytes = 256 * 1024;
// What the page cache keeps after a transaction; more is handed back.
constexpr int kKeptCacheBytes = 256 * 1024;

// The thread markGuiThread() marked, and whether a statement there ends the process.
std::atomic<std::thread::id> guiThread{};
std::atomic<bool> abortOnGuiThreadStatement{false};
std::atomic<bool> guardGuiThreadOpen{true};

// Set while a file is opened on this thread: the application opens its files on a thread of its
// own at start, never on the GUI thread, where an open is a fault like any other statement (unless
// the marking allows it: test programs set up their files from the test's thread).
thread_local bool openingHere = false;

// The wait for another program's write lock that this thread is in (SQLite's busy handler), held
// from the first time the lock was found taken until the write that met it ends. On the writer's
// thread it marks a wait a quit may stop: the writes queued behind it are the user's.
thread_local std::optional<BackgroundWriter::StoppableWait> lockWait;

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
    preferences_detail::preferencesLog().error("{}: {}", Public(std::string(what)),
                                               Public(std::string(sql ? sql : "")));
    return 0;
}

void finish(sqlite3_stmt* statement) {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
}

std::string columnText(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

}  // namespace

void markGuiThread(bool abortOnStatement, bool guardOpen) {
    abortOnGuiThreadStatement = abortOnStatement;
    guardGuiThreadOpen = guardOpen;
    guiThread = std::this_thread::get_id();
}

bool onGuiThread() { return guiThread.load() == std::this_thread::get_id(); }

namespace preferences_detail {

const Logger& preferencesLog() {
    static const Logger logger("Preferences");
    return logger;
}

OpeningFile::OpeningFile() : was_(std::exchange(openingHere, true)) {}
OpeningFile::~OpeningFile() { openingHere = was_; }

Connection::~Connection() {
    for (auto* statement : {selectValue_, upsertValue_, deleteValue_, selectKeys_, selectAll_, dataVersion_,
                            selectStamp_, selectChangedKeys_, selectRemovedKeys_, selectDataRow_}) {
        sqlite3_finalize(statement);
    }
    if (db_) sqlite3_close_v2(db_);
}

int Connection::open(const std::string& file) {
    // SQLite's memory statistics put one process-wide mutex around every allocation, so the GUI
    // thread and a worker reading preferences at once wait for each other (at start, for
    // milliseconds). Nothing reads the statistics. Only possible before SQLite is first set up.
    static const bool noMemoryStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    (void)noMemoryStatistics;
    // Serialized by SQLite as well: the writer and the thread that watches the folder take turns
    // under the suite's mutex, and an auto extension that keeps the connection stays safe beside them.
    const int status = sqlite3_open_v2(file.c_str(), &db_,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (status != SQLITE_OK) {
        lastFailure_ = status;
        preferencesLog().error("Opening a preferences suite failed: {}",
                               Public(db_ ? sqlite3_errmsg(db_) : "out of memory"));
        return status;
    }
    sqlite3_busy_handler(db_, &waitForOtherWriter, nullptr);
    // Closing writes nothing: the log is folded into the database as writes go (and by the next
    // opener), never at exit, where a disk that does not answer would hold the process.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &refuseOnGuiThread, nullptr);
    return SQLITE_OK;
}

bool Connection::openForReading(const std::string& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        preferencesLog().error("Opening a preferences suite to read failed: {}",
                               Public(db_ ? sqlite3_errmsg(db_) : "out of memory"));
        return false;
    }
    sqlite3_busy_handler(db_, &waitForOtherWriter, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &refuseOnGuiThread, nullptr);
    selectValue_ = prepareStatement("SELECT type, value FROM preferences WHERE key = ?1");
    // typeof() and length() read the row's header, not its value.
    const std::string dataRow = "SELECT rowid, length(value) FROM preferences WHERE key = ?1 AND type = '" +
                                std::string(kTagData) + "' AND typeof(value) = 'blob'";
    selectDataRow_ = prepareStatement(dataRow.c_str());
    return selectValue_ && selectDataRow_;
}

std::optional<std::optional<PreferenceValue>> Connection::readInPlace(const std::string& key) {
    // One snapshot: the row found is the row read.
    if (!execute("BEGIN", true)) return std::nullopt;
    std::optional<std::optional<PreferenceValue>> result;
    bindText(selectDataRow_, 1, key);
    const int status = sqlite3_step(selectDataRow_);
    const sqlite3_int64 row = status == SQLITE_ROW ? sqlite3_column_int64(selectDataRow_, 0) : 0;
    const auto length = status == SQLITE_ROW ? sqlite3_column_int64(selectDataRow_, 1) : 0;
    finish(selectDataRow_);
    if (status == SQLITE_DONE) {
        // Not data, or absent: read as any value.
        result = read(key);
    } else if (status == SQLITE_ROW) {
        sqlite3_blob* blob = nullptr;
        int got = sqlite3_blob_open(db_, "main", "preferences", "value", row, 0, &blob);
        Bytes bytes(static_cast<std::size_t>(length), '\0');
        if (got == SQLITE_OK && length > 0) got = sqlite3_blob_read(blob, bytes.data(), static_cast<int>(length), 0);
        if (blob) sqlite3_blob_close(blob);
        if (got == SQLITE_OK) {
            result.emplace(PreferenceValue{PreferenceValue::Data{std::move(bytes)}});
        } else {
            preferencesLog().error("Reading a preference failed: {} ({})", Public(sqlite3_errstr(got)), Public(got));
        }
    } else {
        preferencesLog().error("Reading a preference failed: {} ({})", Public(sqlite3_errstr(status)), Public(status));
    }
    execute("COMMIT", false);
    return result;
}

bool Connection::setUp() {
    // WAL lets readers go on while the other process writes; NORMAL syncing is safe from corruption
    // in WAL mode and spares an fsync per write (a power cut may undo only the latest writes).
    // Two processes making the file at once both switch it to WAL, and SQLite tells the later one
    // "busy" at once instead of waiting: waiting for the other's write to end (within the busy
    // timeout) lets the switch through, or finds it made.
    int walStatus = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    for (int retry = 0; walStatus == SQLITE_BUSY && retry < 2; ++retry) {
        sqlite3_exec(db_, "BEGIN IMMEDIATE; COMMIT", nullptr, nullptr, nullptr);
        walStatus = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    }
    // A switch that still fails goes through execute() once more, which says why.
    return (walStatus == SQLITE_OK || execute("PRAGMA journal_mode=WAL", true)) &&
           execute("PRAGMA synchronous=NORMAL", true) &&
           execute("CREATE TABLE IF NOT EXISTS preferences (key TEXT PRIMARY KEY NOT NULL, type TEXT NOT NULL, value)",
                   true);
}

int Connection::checkIntegrity() {
    sqlite3_stmt* statement = nullptr;
    int status = sqlite3_prepare_v2(db_, "PRAGMA quick_check", -1, &statement, nullptr);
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
    if (result != SQLITE_OK) {
        preferencesLog().error("Checking a preferences suite failed: {} ({})", Public(sqlite3_errstr(result)),
                               Public(result));
    }
    return result;
}

bool Connection::ensureStamps() {
    const auto has = [&](const char* name) {
        sqlite3_stmt* statement = nullptr;
        bool found = false;
        if (sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_master WHERE name = ?1", -1, &statement, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_text(statement, 1, name, -1, SQLITE_STATIC);
            found = sqlite3_step(statement) == SQLITE_ROW;
        }
        sqlite3_finalize(statement);
        return found;
    };
    // The last thing made: when it is there, everything before it is.
    if (has("preferences_stamped_delete")) return true;
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    bool column = false;
    sqlite3_stmt* info = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT 1 FROM pragma_table_info('preferences') WHERE name = 'stamp'", -1, &info,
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
        (column || sqlite3_exec(db_, "ALTER TABLE preferences ADD COLUMN stamp INTEGER NOT NULL DEFAULT 0", nullptr,
                                nullptr, nullptr) == SQLITE_OK) &&
        sqlite3_exec(db_, schema, nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!made && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    if (!made) preferencesLog().notice("The preferences file takes no change stamps; it is read whole when it changes");
    return made;
}

bool Connection::prepare(bool stamped) {
    selectValue_ = prepareStatement("SELECT type, value FROM preferences WHERE key = ?1");
    // A row written carries the counter's next value, which its trigger then moves on.
    upsertValue_ = prepareStatement(
        stamped ? "INSERT INTO preferences (key, type, value, stamp) VALUES (?1, ?2, ?3, "
                  "(SELECT stamp FROM changes WHERE id = 1) + 1) "
                  "ON CONFLICT(key) DO UPDATE SET type = excluded.type, value = excluded.value, stamp = excluded.stamp"
                : "INSERT INTO preferences (key, type, value) VALUES (?1, ?2, ?3) "
                  "ON CONFLICT(key) DO UPDATE SET type = excluded.type, value = excluded.value");
    deleteValue_ = prepareStatement("DELETE FROM preferences WHERE key = ?1");
    selectKeys_ = prepareStatement("SELECT key FROM preferences ORDER BY key");
    selectAll_ = prepareStatement("SELECT type, value, key FROM preferences");
    dataVersion_ = prepareStatement("PRAGMA data_version");
    if (!selectValue_ || !upsertValue_ || !deleteValue_ || !selectKeys_ || !selectAll_ || !dataVersion_) return false;
    if (stamped) {
        auto* stamp = prepareStatement("SELECT stamp FROM changes WHERE id = 1");
        selectChangedKeys_ = prepareStatement("SELECT key FROM preferences WHERE stamp > ?1");
        selectRemovedKeys_ = prepareStatement("SELECT key FROM removals WHERE stamp > ?1");
        // Set last: stamped() says whether all three are there.
        if (stamp && selectChangedKeys_ && selectRemovedKeys_) {
            selectStamp_ = stamp;
        } else {
            sqlite3_finalize(stamp);
        }
    }
    return true;
}

sqlite3_stmt* Connection::prepareStatement(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
        preferencesLog().error("Preparing a statement failed: {}", Public(sqlite3_errmsg(db_)));
        return nullptr;
    }
    return statement;
}

std::optional<std::optional<PreferenceValue>> Connection::read(const std::string& key) {
    bindText(selectValue_, 1, key);
    std::optional<std::optional<PreferenceValue>> result;
    const int status = sqlite3_step(selectValue_);
    if (status == SQLITE_ROW) {
        result.emplace(decodeRow(selectValue_));
    } else if (status == SQLITE_DONE) {
        result.emplace(std::nullopt);
    } else {
        preferencesLog().error("Reading a preference failed: {} ({})", Public(sqlite3_errstr(status)), Public(status));
    }
    finish(selectValue_);
    return result;
}

std::vector<std::string> Connection::keys() {
    std::vector<std::string> result;
    int status;
    while ((status = sqlite3_step(selectKeys_)) == SQLITE_ROW) result.push_back(columnText(selectKeys_, 0));
    if (status != SQLITE_DONE) {
        preferencesLog().error("Listing preferences failed: {} ({})", Public(sqlite3_errstr(status)), Public(status));
    }
    finish(selectKeys_);
    return result;
}

std::optional<Connection::Rows> Connection::readAll(const PreferencesSuite::KeyFilter& ignored,
                                                    const PreferencesSuite::KeyFilter& onDemand,
                                                    std::vector<std::string>* onDemandKeys) {
    Rows rows;
    int status;
    while ((status = sqlite3_step(selectAll_)) == SQLITE_ROW) {
        auto key = columnText(selectAll_, 2);
        if (ignored && ignored(key)) continue;
        // The key comes first in the row: a value left unread is never loaded.
        if (onDemand && onDemand(key)) {
            if (onDemandKeys) onDemandKeys->push_back(std::move(key));
            continue;
        }
        if (auto value = decodeRow(selectAll_))
            rows.emplace(std::move(key), std::make_shared<const PreferenceValue>(std::move(*value)));
    }
    sqlite3_reset(selectAll_);
    if (status != SQLITE_DONE) {
        preferencesLog().error("Loading preferences failed: {} ({})", Public(sqlite3_errstr(status)), Public(status));
        return std::nullopt;
    }
    return rows;
}

std::int64_t Connection::dataVersion() {
    std::int64_t version = -1;
    if (sqlite3_step(dataVersion_) == SQLITE_ROW) version = sqlite3_column_int64(dataVersion_, 0);
    sqlite3_reset(dataVersion_);
    return version;
}

std::int64_t Connection::stamp() {
    if (!selectStamp_) return -1;
    std::int64_t stamp = -1;
    if (sqlite3_step(selectStamp_) == SQLITE_ROW) stamp = sqlite3_column_int64(selectStamp_, 0);
    sqlite3_reset(selectStamp_);
    return stamp;
}

std::optional<Connection::Changes> Connection::changesSince(std::int64_t since,
                                                            const PreferencesSuite::KeyFilter& ignored,
                                                            const PreferencesSuite::KeyFilter& onDemand,
                                                            std::uint64_t& rowsRead) {
    if (!selectStamp_ || sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return std::nullopt;
    Changes changes;
    changes.stamp = stamp();
    bool read = changes.stamp >= 0;
    // Keys first: a large row another program wrote and this one ignores is never read.
    std::vector<std::string> keys;
    sqlite3_bind_int64(selectChangedKeys_, 1, since);
    int status = SQLITE_DONE;
    while (read && (status = sqlite3_step(selectChangedKeys_)) == SQLITE_ROW) {
        auto key = columnText(selectChangedKeys_, 0);
        if (ignored && ignored(key)) continue;
        if (onDemand && onDemand(key)) {
            changes.writtenOnDemand.push_back(std::move(key));
        } else {
            keys.push_back(std::move(key));
        }
    }
    read = read && status == SQLITE_DONE;
    sqlite3_reset(selectChangedKeys_);
    for (const auto& key : keys) {
        if (!read) break;
        bindText(selectValue_, 1, key);
        const int found = sqlite3_step(selectValue_);
        if (found == SQLITE_ROW) {
            ++rowsRead;
            if (auto value = decodeRow(selectValue_))
                changes.written.emplace(key, std::make_shared<const PreferenceValue>(std::move(*value)));
        } else if (found != SQLITE_DONE) {
            read = false;
        }
        finish(selectValue_);
    }
    sqlite3_bind_int64(selectRemovedKeys_, 1, since);
    while (read && (status = sqlite3_step(selectRemovedKeys_)) == SQLITE_ROW) {
        auto key = columnText(selectRemovedKeys_, 0);
        if (!ignored || !ignored(key)) changes.removed.push_back(std::move(key));
    }
    read = read && (status == SQLITE_DONE || status == SQLITE_ROW);
    sqlite3_reset(selectRemovedKeys_);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (!read) return std::nullopt;
    return changes;
}

bool Connection::execute(const char* sql, bool logFailure) {
    char* error = nullptr;
    const int status = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    if (status != SQLITE_OK) {
        noteFailure(status);
        if (logFailure) {
            preferencesLog().error("{} failed: {} ({})", Public(sql), Public(error ? error : sqlite3_errstr(status)),
                                   Public(status));
        }
        sqlite3_free(error);
        return false;
    }
    return true;
}

void Connection::noteFailure(int status) {
    lastFailure_ = status;
    // The first failure is the cause: what undoing it met afterwards says less.
    if (refused_) return;
    refused_ = true;
    failedStatus_ = status;
    // SQLite records the system's error of a failed write on some paths only (not at a COMMIT);
    // where it did not, the call's own is still the thread's.
    const int systemError = errno;
    failedSystemError_ = sqlite3_system_errno(db_);
    if (failedSystemError_ == 0 && (status & 0xff) == SQLITE_IOERR) failedSystemError_ = systemError;
}

bool Connection::begin() {
    refused_ = false;
    return execute("BEGIN IMMEDIATE", false);
}

bool Connection::commit() { return execute("COMMIT", false); }

void Connection::rollback() {
    // SQLite may have rolled it back already, on the failure that led here.
    if (inTransaction()) execute("ROLLBACK", false);
}

template <class Bind>
bool Connection::run(sqlite3_stmt* statement, const std::string& key, Bind&& bind) {
    sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    bind(statement);
    const int status = sqlite3_step(statement);
    if (status != SQLITE_DONE) noteFailure(status);
    finish(statement);
    return status == SQLITE_DONE;
}

bool Connection::write(const std::string& key, const PreferenceValue& value) {
    if (!readyToWrite()) return false;
    const auto* data = std::get_if<PreferenceValue::Data>(&value.value);
    if (data && data->bytes.size() >= kLargeBlobBytes) {
        return writeLarge(key, data->bytes.size(),
                          [data](const PreferencesSuite::DataSink& sink) { sink(data->bytes); });
    }
    std::string encodedTree;  // an array or dictionary as CBOR, alive until the statement has run
    return run(upsertValue_, key, [&](sqlite3_stmt* statement) { bindValue(statement, value, encodedTree); });
}

bool Connection::writeStreamed(const std::string& key, std::size_t length, const PreferencesSuite::DataFill& fill) {
    if (!readyToWrite()) return false;
    if (length >= kLargeBlobBytes) return writeLarge(key, length, fill);
    auto bytes = gatheredBytes(length, fill);
    return bytes && write(key, PreferenceValue{PreferenceValue::Data{std::move(*bytes)}});
}

bool Connection::remove(const std::string& key) {
    return readyToWrite() && run(deleteValue_, key, [](sqlite3_stmt*) {});
}

// Stores `length` bytes under `key` as data in place: a zero-filled value of that size first, which
// SQLite writes without building it in memory, then what `fill` hands its sink, written into it
// chunk by chunk, all or nothing. Bound whole, SQLite would first build the row in memory: a copy as
// large as the value. An exception from `fill` rolls the savepoint back and goes on up.
bool Connection::writeLarge(const std::string& key, std::size_t length, const PreferencesSuite::DataFill& fill) {
    if (!execute("SAVEPOINT largeValue", false)) return false;
    bool written = false;
    bool invalid = false;
    try {
        written = run(upsertValue_, key,
                      [&](sqlite3_stmt* statement) {
                          sqlite3_bind_text(statement, 2, kTagData, -1, SQLITE_STATIC);
                          sqlite3_bind_zeroblob64(statement, 3, length);
                      }) &&
                  fillBlob(key, length, fill, invalid);
    } catch (...) {
        abandonSavepoint();
        throw;
    }
    if (written && execute("RELEASE largeValue", false)) return true;
    if (invalid) preferencesLog().error("A streamed preference was not of the length announced");
    abandonSavepoint();
    return false;
}

// Undoes and ends the savepoint of writeLarge, unless the failure made SQLite roll the whole
// transaction back already (a full disk while writing).
void Connection::abandonSavepoint() {
    if (!inTransaction()) return;
    execute("ROLLBACK TO largeValue", false);
    execute("RELEASE largeValue", false);
}

bool Connection::fillBlob(const std::string& key, std::size_t length, const PreferencesSuite::DataFill& fill,
                          bool& invalid) {
    sqlite3_stmt* select = prepareStatement("SELECT rowid FROM preferences WHERE key = ?1");
    if (!select) return false;
    sqlite3_bind_text(select, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    const bool found = sqlite3_step(select) == SQLITE_ROW;
    const sqlite3_int64 row = found ? sqlite3_column_int64(select, 0) : 0;
    sqlite3_finalize(select);
    sqlite3_blob* blob = nullptr;
    int status = found ? sqlite3_blob_open(db_, "main", "preferences", "value", row, 1, &blob) : SQLITE_ERROR;
    // Slices are gathered into chunks: a write into the blob per small slice would be slow.
    constexpr std::size_t kChunk = 64 * 1024;
    std::string chunk;
    std::size_t offset = 0;
    bool overrun = false;
    const auto put = [&](std::string_view bytes) {
        if (status == SQLITE_OK && !bytes.empty())
            status = sqlite3_blob_write(blob, bytes.data(), static_cast<int>(bytes.size()), static_cast<int>(offset));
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
    if (status != SQLITE_OK) noteFailure(status);
    if (blob) sqlite3_blob_close(blob);
    if (status != SQLITE_OK) return false;
    invalid = overrun || offset != length;
    return !invalid;
}

std::optional<PreferencesStoreFailure> Connection::settle() {
    lockWait.reset();
    if (inTransaction()) execute("ROLLBACK", false);
    if (!refused_) return std::nullopt;
    refused_ = false;
    PreferencesStoreFailure failure;
    const int primary = failedStatus_ & 0xff;
    if (primary == SQLITE_FULL || failedSystemError_ == ENOSPC || failedSystemError_ == EDQUOT) {
        failure.kind = PreferencesStoreFailure::Kind::diskFull;
    } else if (primary == SQLITE_READONLY || failedSystemError_ == EROFS || failedSystemError_ == EACCES ||
               failedSystemError_ == EPERM) {
        failure.kind = PreferencesStoreFailure::Kind::readOnly;
    } else if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
        failure.kind = PreferencesStoreFailure::Kind::locked;
    }
    failure.detail = sqlite3_errstr(failedStatus_);
    return failure;
}

void Connection::releaseLargeCaches() {
    int used = 0, highest = 0;
    if (sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0) == SQLITE_OK && used >= kKeptCacheBytes)
        sqlite3_db_release_memory(db_);
}

}  // namespace preferences_detail
}  // namespace tallimo
