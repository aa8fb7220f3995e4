// The OpenCode Go usage answer comes from the network; decoding must never crash, any failure must
// be an OpenCodeGoUsageError, and a decoded usage must keep its order and survive the widget export.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/services/providers/opencodego/OpenCodeGoUsageService.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tallimo;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    OpenCodeGoUsage usage;
    try {
        usage = OpenCodeGoUsageService::usage(body);
    } catch (const OpenCodeGoUsageError&) {
        return 0;
    }
    if (usage.windows.empty() || usage.windows.size() > 3) std::abort();
    for (std::size_t i = 0; i < usage.windows.size(); ++i) {
        const auto& window = usage.windows[i];
        if (!(window.usedPercent >= 0 && window.usedPercent <= 100)) std::abort();
        // weekly, session, monthly: each once, in that order
        if (i > 0 && static_cast<int>(usage.windows[i - 1].kind) >= static_cast<int>(window.kind)) std::abort();
    }
    if (OpenCodeGoUsage::decoded(usage.encoded()) != usage) std::abort();
    return 0;
}
