#pragma once
// Disk faults for real SQLite databases. FailingDisk is a file system over SQLite's own that, while
// armed, answers every write with the failure a full disk (SQLITE_FULL, as ENOSPC gives) or a file
// system turned read-only (an I/O error with EROFS) gives, or takes longer for each write;
// connections opened while it lives use it. PageCap caps the pages of the connections opened while it lives (PRAGMA
// max_page_count), as a database with little room left, until it is lifted.
#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tallimo::testing {

class FailingDisk {
public:
    FailingDisk() {
        base() = sqlite3_vfs_find(nullptr);
        vfs_ = *base();
        vfs_.zName = "failing-disk";
        vfs_.szOsFile = sizeof(File);
        vfs_.xOpen = &open;
        sqlite3_vfs_register(&vfs_, 1);
    }
    /// Connections opened while it lived must be closed first.
    ~FailingDisk() {
        heal();
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(base(), 1);
    }
    FailingDisk(const FailingDisk&) = delete;
    FailingDisk& operator=(const FailingDisk&) = delete;

    /// Every write takes `delay` longer from now on (a slow disk: a share, a USB stick).
    void slowWrites(std::chrono::milliseconds delay) { failure().delayMs = static_cast<int>(delay.count()); }
    /// Every write fails with `status` (and the system error `systemError`) from now on.
    void failWrites(int status, int systemError) {
        failure().systemError = systemError;
        failure().status = status;
    }
    void heal() {
        failure().status = SQLITE_OK;
        failure().delayMs = 0;
    }

private:
    struct Failure {
        std::atomic<int> status = SQLITE_OK;
        std::atomic<int> systemError = 0;
        std::atomic<int> delayMs = 0;
    };
    struct File {
        sqlite3_file file;
        sqlite3_file* real;
    };
    static Failure& failure() {
        static Failure state;
        return state;
    }
    static sqlite3_vfs*& base() {
        static sqlite3_vfs* vfs = nullptr;
        return vfs;
    }
    static sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }

    static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
        auto* own = reinterpret_cast<File*>(file);
        own->real = static_cast<sqlite3_file*>(std::calloc(1, static_cast<std::size_t>(base()->szOsFile)));
        const int status = base()->xOpen(base(), name, own->real, flags, outFlags);
        file->pMethods = own->real->pMethods ? &methods() : nullptr;
        if (!own->real->pMethods) {
            std::free(own->real);
            own->real = nullptr;
        }
        return status;
    }

    static const sqlite3_io_methods& methods() {
        static const sqlite3_io_methods table = {
            2,
            [](sqlite3_file* f) {
                auto* own = reinterpret_cast<File*>(f);
                const int status = own->real->pMethods->xClose(own->real);
                std::free(own->real);
                own->real = nullptr;
                return status;
            },
            [](sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
                return real(f)->pMethods->xRead(real(f), buffer, amount, offset);
            },
            [](sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
                if (const int delay = failure().delayMs.load(); delay > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                if (const int status = failure().status.load(); status != SQLITE_OK) {
                    // What SQLite's own file system reports of the failed write() call.
                    errno = failure().systemError.load();
                    return status;
                }
                return real(f)->pMethods->xWrite(real(f), buffer, amount, offset);
            },
            [](sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); },
            [](sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); },
            [](sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); },
            [](sqlite3_file* f, int lock) { return real(f)->pMethods->xLock(real(f), lock); },
            [](sqlite3_file* f, int lock) { return real(f)->pMethods->xUnlock(real(f), lock); },
            [](sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); },
            [](sqlite3_file* f, int op, void* argument) {
                return real(f)->pMethods->xFileControl(real(f), op, argument);
            },
            [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
            [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
            [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
                return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
            },
            [](sqlite3_file* f, int offset, int count, int flags) {
                return real(f)->pMethods->xShmLock(real(f), offset, count, flags);
            },
            [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); },
            [](sqlite3_file* f, int deleteFlag) { return real(f)->pMethods->xShmUnmap(real(f), deleteFlag); },
            nullptr,
            nullptr,
        };
        return table;
    }

    sqlite3_vfs vfs_{};
};

class PageCap {
public:
    explicit PageCap(int pages) {
        state().pages = pages;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&capConnection));
    }
    ~PageCap() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&capConnection));
        std::lock_guard lock(state().mutex);
        state().connections.clear();
    }
    PageCap(const PageCap&) = delete;
    PageCap& operator=(const PageCap&) = delete;

    /// Lifts the cap of the connections opened so far; none of them may be in use meanwhile.
    void lift() {
        std::lock_guard lock(state().mutex);
        for (auto* db : state().connections)
            sqlite3_exec(db, "PRAGMA max_page_count = 1073741823", nullptr, nullptr, nullptr);
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<sqlite3*> connections;
        int pages = 0;
    };
    static State& state() {
        static State shared;
        return shared;
    }
    static int capConnection(sqlite3* db, const char**, const sqlite3_api_routines*) {
        std::lock_guard lock(state().mutex);
        state().connections.push_back(db);
        const std::string pragma = "PRAGMA max_page_count = " + std::to_string(state().pages);
        sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr);
        return SQLITE_OK;
    }
};

}  // namespace tallimo::testing
