#pragma once
// Other computers' connections in a sync folder, written as their sync leaves them, for the
// benchmarks that start a synced library.
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/app/sync/CloudConnectionSyncController.h"
#include "core/app/sync/SyncedConnection.h"

namespace tallimo::bench {

/// Connection `index` of another computer: a file "<id>.json" in the folder of writer number
/// `writerNumber` under `folder`'s zone, written beside it first and renamed into place, so an
/// app that runs meanwhile never reads half a file. It is signed in as `identity`; `padTo` pads the
/// record to that many bytes with its name, 0 leaves it short.
inline AccountConnectionRecord writeOtherComputersRecord(const std::filesystem::path& folder, int index,
                                                         int writerNumber, const std::string& identity,
                                                         std::size_t padTo = 0) {
    char writer[40];
    std::snprintf(writer, sizeof writer, "DDDDDDDD-0000-4000-8000-%012d", writerNumber);
    const auto writerFolder = folder / CloudConnectionSyncController::kZoneName / writer;
    std::filesystem::create_directories(writerFolder);
    AccountConnectionRecord r;
    r.id = Uuid::random();
    r.providerRaw = index % 2 ? "claude" : "codex";
    r.name = "Connection " + std::to_string(index);
    r.createdAt = Date{1000.0 + index};
    r.accountIdentity = identity;
    std::string payload = SyncedConnection{r, 1, writer, false}.encoded();
    if (padTo > payload.size()) {
        r.name += ' ' + std::string(padTo - payload.size() - 1, 'x');
        payload = SyncedConnection{r, 1, writer, false}.encoded();
    }
    const std::string name = r.id.uuidString() + ".json";
    const auto partial = writerFolder / ("." + name + ".bench.tmp");
    std::ofstream(partial, std::ios::binary) << payload;
    std::filesystem::rename(partial, writerFolder / name);
    return r;
}

/// The usual identity of connection `index`: an account of its own.
inline std::string ownIdentity(int index) { return "user-" + std::to_string(index) + "@example.com"; }

}  // namespace tallimo::bench
