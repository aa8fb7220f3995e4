#pragma once
// A suite's one SQLite connection to its file and the statements it runs: reading rows, writing them
// inside a transaction, the change stamps a reload reads, and what a failed statement leaves (a
// write SQLite refused stores nothing and leaves no transaction open). The GUI thread runs none of
// them, and a wait for another program's write lock is one a quit may stop.
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/Logger.h"
#include "core/platform/Preferences.h"
#include "core/platform/PreferencesProblems.h"

namespace tallimo::preferences_detail {

const Logger& preferencesLog();

/// Marks, while it lives, that this thread opens a preferences file: allowed on the GUI thread
/// only where markGuiThread() said so.
class OpeningFile {
public:
    OpeningFile();
    ~OpeningFile();
    OpeningFile(const OpeningFile&) = delete;
    OpeningFile& operator=(const OpeningFile&) = delete;

private:
    bool was_;
};

/// Not thread-safe: the suite runs it under its mutex.
class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Opens `file`, which exists, waiting for another program's write lock up to 5 s. SQLite's status.
    int open(const std::string& file);
    /// Opens `file`, which exists and is set up, for readInPlace() alone (reads on demand). False
    /// when it could not be opened or its statements prepared (logged).
    bool openForReading(const std::string& file);
    /// read(), but a data value is read from its row straight into the bytes handed back: a large
    /// value is never held a second time by SQLite meanwhile.
    std::optional<std::optional<PreferenceValue>> readInPlace(const std::string& key);
    /// WAL, NORMAL syncing and the table; false with the failure logged and kept (lastFailure()).
    bool setUp();
    /// Reads every page once: a file cut short or overwritten in the middle opens without complaint
    /// and fails only when the damaged page is read, which may be a save much later.
    int checkIntegrity();
    /// Gives the file its change counter and the triggers that keep it, once: every program that
    /// writes the file keeps it from then on. False for a file that cannot take them.
    bool ensureStamps();
    /// Prepares the statements, with rows stamped when `stamped`; false when one failed.
    bool prepare(bool stamped);
    /// Whether rows are stamped and the stamps can be read.
    bool stamped() const { return selectStamp_ != nullptr; }
    int lastFailure() const { return lastFailure_; }
    int errorCode() const { return sqlite3_errcode(db_); }

    /// The stored value of `key` (empty when absent), or nothing when the read failed.
    std::optional<std::optional<PreferenceValue>> read(const std::string& key);
    std::vector<std::string> keys();
    using Rows = std::map<std::string, std::shared_ptr<const PreferenceValue>>;
    /// Every stored row not `ignored`, decoded (a row that does not decode reads as absent); of a
    /// key read on demand only the key, into `onDemandKeys`, its value never read.
    std::optional<Rows> readAll(const PreferencesSuite::KeyFilter& ignored,
                                const PreferencesSuite::KeyFilter& onDemand = {},
                                std::vector<std::string>* onDemandKeys = nullptr);
    /// PRAGMA data_version, or -1: it moves only when another connection commits.
    std::int64_t dataVersion();
    /// The file's change counter, or -1.
    std::int64_t stamp();
    /// What other connections wrote since `since`, as one snapshot: the rows written (not
    /// ignored), the keys read on demand written (their values not read), the keys removed, and the
    /// counter then. Nothing when a read failed.
    struct Changes {
        Rows written;
        std::vector<std::string> writtenOnDemand;
        std::vector<std::string> removed;
        std::int64_t stamp = 0;
    };
    std::optional<Changes> changesSince(std::int64_t since, const PreferencesSuite::KeyFilter& ignored,
                                        const PreferencesSuite::KeyFilter& onDemand, std::uint64_t& rowsRead);

    /// One transaction, taking the write lock at once (waiting up to the busy timeout), so that a
    /// read-modify-write in it cannot be overtaken by another process.
    bool begin();
    bool commit();
    void rollback();
    bool inTransaction() const { return db_ && !sqlite3_get_autocommit(db_); }
    /// False when a write must not run: SQLite rolled the transaction back on a failure.
    bool readyToWrite() const { return inTransaction(); }
    /// Writes `value` under `key`; data from 256 KB on goes into its row in place.
    bool write(const std::string& key, const PreferenceValue& value);
    /// Writes `length` bytes that `fill` hands over under `key` as data: large ones into the row in
    /// place, never held whole. False when the slices do not add up to `length` (invalid, nothing
    /// noted) or SQLite refused; an exception from `fill` goes on up.
    bool writeStreamed(const std::string& key, std::size_t length, const PreferencesSuite::DataFill& fill);
    bool remove(const std::string& key);
    /// A statement SQLite refused since the transaction began.
    bool refused() const { return refused_; }
    /// After a transaction, however it ended: rolls back what it left open (a commit refused by a
    /// full disk keeps its transaction, and with it the write lock the other program waits for)
    /// and gives the failure SQLite noted, if any.
    std::optional<PreferencesStoreFailure> settle();
    /// Hands back what the page cache holds beyond a little: a transaction of large values fills it
    /// with pages it will not read again, and an app that runs for weeks would keep them.
    void releaseLargeCaches();

private:
    bool execute(const char* sql, bool logFailure);
    void noteFailure(int status);
    sqlite3_stmt* prepareStatement(const char* sql);
    template <class Bind>
    bool run(sqlite3_stmt* statement, const std::string& key, Bind&& bind);
    bool writeLarge(const std::string& key, std::size_t length, const PreferencesSuite::DataFill& fill);
    bool fillBlob(const std::string& key, std::size_t length, const PreferencesSuite::DataFill& fill, bool& invalid);
    void abandonSavepoint();

    sqlite3* db_ = nullptr;
    sqlite3_stmt* selectValue_ = nullptr;
    sqlite3_stmt* upsertValue_ = nullptr;
    sqlite3_stmt* deleteValue_ = nullptr;
    sqlite3_stmt* selectKeys_ = nullptr;
    sqlite3_stmt* selectAll_ = nullptr;
    sqlite3_stmt* dataVersion_ = nullptr;
    sqlite3_stmt* selectStamp_ = nullptr;
    sqlite3_stmt* selectChangedKeys_ = nullptr;
    sqlite3_stmt* selectRemovedKeys_ = nullptr;
    sqlite3_stmt* selectDataRow_ = nullptr;
    // The status of the last failed statement (open() tells a damaged file from other failures).
    int lastFailure_ = SQLITE_OK;
    // A statement failed since the transaction began, with SQLite's status and the system's error
    // of the first that did.
    bool refused_ = false;
    int failedStatus_ = SQLITE_OK;
    int failedSystemError_ = 0;
};

}  // namespace tallimo::preferences_detail
