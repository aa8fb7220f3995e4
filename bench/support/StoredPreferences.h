#pragma once
// Values another program stored in a preferences file, read straight from SQLite, read-only. A
// benchmark that watches a program through its preferences must not open a suite of its own: a
// suite loads the whole file and watches it, and its watcher reloads it after every commit the
// program makes, taking processor time beside the program measured.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace tallimo::bench {

class StoredPreferences {
public:
    explicit StoredPreferences(std::filesystem::path file) : file_(std::move(file)) {}
    ~StoredPreferences() { close(); }
    StoredPreferences(const StoredPreferences&) = delete;
    StoredPreferences& operator=(const StoredPreferences&) = delete;

    /// A number stored under `key` (a real or an integer); nothing when absent or of another type.
    std::optional<double> real(const std::string& key) {
        std::optional<double> found;
        select(key, [&](const std::string& type, sqlite3_stmt* row) {
            if (type == "real" || type == "integer") found = sqlite3_column_double(row, 1);
        });
        return found;
    }
    /// The bytes of a text or data value stored under `key`; nothing when absent or of another type.
    std::optional<std::string> bytes(const std::string& key) {
        std::optional<std::string> found;
        select(key, [&](const std::string& type, sqlite3_stmt* row) {
            if (type != "string" && type != "data") return;
            const auto* data = static_cast<const char*>(sqlite3_column_blob(row, 1));
            found = std::string(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(row, 1)));
        });
        return found;
    }

private:
    // Runs the lookup of `key`, handing a row found to `use`. Opened on first use (the program may
    // create the file later); each lookup is a transaction of its own, so no read is held open.
    template <class Use>
    void select(const std::string& key, Use use) {
        if (!open()) return;
        sqlite3_bind_text(lookup_, 1, key.c_str(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(lookup_) == SQLITE_ROW) {
            const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(lookup_, 0));
            use(type ? std::string(type) : std::string(), lookup_);
        }
        sqlite3_reset(lookup_);
        sqlite3_clear_bindings(lookup_);
    }
    bool open() {
        if (lookup_) return true;
        if (!std::filesystem::exists(file_)) return false;
        if (sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
            sqlite3_busy_timeout(db_, 1000) != SQLITE_OK ||
            sqlite3_prepare_v2(db_, "SELECT type, value FROM preferences WHERE key = ?1", -1, &lookup_, nullptr) !=
                SQLITE_OK) {
            close();
            return false;
        }
        return true;
    }
    void close() {
        sqlite3_finalize(std::exchange(lookup_, nullptr));
        sqlite3_close(std::exchange(db_, nullptr));
    }

    std::filesystem::path file_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* lookup_ = nullptr;
};

}  // namespace tallimo::bench
