#pragma once
// Other computers' connections in a sync folder, written as their sync leaves them, for the
// benchmarks that start a synced library.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/app/sync/CloudConnectionSyncController.h"
#include "core/app/sync/SyncedConnection.h"

namespace tallimo::bench {

/// The folder of writer number `writerNumber` under `folder`'s zone, and that writer's identifier.
inline std::filesystem::path otherComputersFolder(const std::filesystem::path& folder, int writerNumber,
                                                  std::string& writer) {
    char text[40];
    std::snprintf(text, sizeof text, "DDDDDDDD-0000-4000-8000-%012d", writerNumber);
    writer = text;
    return folder / CloudConnectionSyncController::kZoneName / writer;
}

/// Version `revision` of `record` as writer number `writerNumber` leaves it under `folder`'s zone:
/// a file "<id>.json", written beside it first and renamed into place, so an app that runs meanwhile
/// never reads half a file.
inline void writeOtherComputersVersion(const std::filesystem::path& folder, const AccountConnectionRecord& record,
                                       int writerNumber, std::int64_t revision) {
    std::string writer;
    const auto writerFolder = otherComputersFolder(folder, writerNumber, writer);
    std::filesystem::create_directories(writerFolder);
    const std::string name = record.id.uuidString() + ".json";
    const auto partial = writerFolder / ("." + name + ".bench.tmp");
    std::ofstream(partial, std::ios::binary) << SyncedConnection{record, revision, writer, false}.encoded();
    std::filesystem::rename(partial, writerFolder / name);
}

/// Connection `index` of another computer, first version, written by writer number `writerNumber`.
/// It is signed in as `identity`; `padTo` pads the record to that many bytes with its name, 0 leaves
/// it short.
inline AccountConnectionRecord writeOtherComputersRecord(const std::filesystem::path& folder, int index,
                                                         int writerNumber, const std::string& identity,
                                                         std::size_t padTo = 0) {
    std::string writer;
    otherComputersFolder(folder, writerNumber, writer);
    AccountConnectionRecord r;
    r.id = Uuid::random();
    r.providerRaw = index % 2 ? "claude" : "codex";
    r.name = "Connection " + std::to_string(index);
    r.createdAt = Date{1000.0 + index};
    r.accountIdentity = identity;
    const std::size_t size = SyncedConnection{r, 1, writer, false}.encoded().size();
    if (padTo > size) r.name += ' ' + std::string(padTo - size - 1, 'x');
    writeOtherComputersVersion(folder, r, writerNumber, 1);
    return r;
}

/// The usual identity of connection `index`: an account of its own.
inline std::string ownIdentity(int index) { return "user-" + std::to_string(index) + "@example.com"; }

}  // namespace tallimo::bench
