// The sync's stored state comes back from the preferences file: the engine's state (holding the
// change token) must decode or fail with a decoding error, and the folder database must take any
// token, an unreadable one as no token, and write back one that reads the same. (The sync document
// itself is SyncRecordFuzz's.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/app/sync/ConnectionSyncEngine.h"
#include "core/platform/Json.h"
#include "core/platform/cloud/FolderCloudDatabase.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tallimo;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        (void)ConnectionSyncEngine::decodeState(bytes);
    } catch (const JsonDecodeError&) {
    }
    static const FolderCloudDatabase database("/nonexistent/tallimo-fuzz", "AAAAAAAA-0000-4000-8000-000000000001");
    CloudRecord record{"0A0A0A0A-1111-4222-8333-444444444444", "Connection", std::nullopt, {}};
    record.writer = "BBBBBBBB-0000-4000-8000-000000000002";
    const auto token = database.changeTokenRefetching(Bytes(bytes), {record});
    if (!token) std::abort();
    const auto again = database.changeTokenRefetching(*token, {});
    if (!again || *again != *token) std::abort();
    return 0;
}
