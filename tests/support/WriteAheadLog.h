#pragma once
// The preference files close without folding their write-ahead log into the database (a close
// never writes, so a disk that stopped answering cannot hold a quitting program): what was stored
// stays in "<file>-wal" until a later writer folds it. A test that damages or takes away the
// database file itself folds the log first, as a later run of the app would have.
#include <sqlite3.h>

#include <string>

namespace tallimo::testing {

/// Folds the log of `file` into it and empties the log; false when that failed.
inline bool foldWriteAheadLog(const std::string& file) {
    sqlite3* db = nullptr;
    bool folded = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return folded;
}

}  // namespace tallimo::testing
