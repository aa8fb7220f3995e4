// Stored connection-library bytes come from a preferences file that another process (or an older
// version) wrote; decoding must never crash, and whatever decodes must survive a save and reload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/services/credentials/AccountConnectionRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tallimo::AccountConnectionRecord;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto records = AccountConnectionRecord::decodeLibrary(bytes);
    if (!records) return 0;
    for (const auto& record : *records) {
        (void)record.oauthCredentialKey();
        (void)record.identityKey();
    }
    const auto encoded = AccountConnectionRecord::encodeLibrary(*records);
    if (!encoded) std::abort();  // a library that loads must be savable again
    const auto again = AccountConnectionRecord::decodeLibrary(*encoded);
    if (!again || *again != *records) std::abort();
    return 0;
}
