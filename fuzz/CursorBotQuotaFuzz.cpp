// The Cursor bot-quota reply: whatever the bytes, decoding gives nothing or a quota between 0 and
// 100 percent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/services/providers/cursor/CursorBotQuota.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto quota = tallimo::CursorBotQuota::decode(bytes);
    if (quota && !(quota->usedPercent >= 0 && quota->usedPercent <= 100)) std::abort();
    return 0;
}
