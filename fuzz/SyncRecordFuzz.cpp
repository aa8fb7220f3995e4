// Sync records come from other computers through a shared folder, and the sync document from a
// preferences file; decoding must never crash, and whatever decodes must survive a save and reload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/app/sync/ConnectionSyncDocument.h"
#include "core/app/sync/SyncedConnection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tallimo;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const auto value = SyncedConnection::decoded(bytes);
        std::string encoded;
        try {
            encoded = value.encoded();
        } catch (const std::invalid_argument&) {
            return 0;  // a non-finite date cannot be written back
        }
        if (!(SyncedConnection::decoded(encoded) == value)) std::abort();
        (void)value.resolved(value);
    } catch (const JsonDecodeError&) {
    }
    try {
        const auto document = ConnectionSyncDocument::decoded(bytes);
        (void)document.activeConnections();
        std::string encoded;
        try {
            encoded = document.encoded();
        } catch (const std::invalid_argument&) {
            return 0;
        }
        const auto again = ConnectionSyncDocument::decoded(encoded);
        if (again.entries.size() != document.entries.size() || again.encoded() != encoded) std::abort();
    } catch (const JsonDecodeError&) {
    }
    return 0;
}
