// The MiniMax quota answer comes from the network; decoding must never crash, any failure must be a
// MiniMaxUsageError, and a decoded usage must keep its rules and survive the widget export.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/services/providers/minimax/MiniMaxUsageService.h"

namespace {

void checkWindow(const std::optional<tallimo::MiniMaxUsageWindow>& window, tallimo::Date now, double length) {
    if (!window) return;
    if (!(window->usedPercent >= 0 && window->usedPercent <= 100)) std::abort();
    if (window->resetsAt && (*window->resetsAt <= now || *window->resetsAt > now.adding(length + 60))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tallimo;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const Date now{700000000};
    MiniMaxUsage usage;
    try {
        usage = MiniMaxUsageService::usage(body, now);
    } catch (const MiniMaxUsageError&) {
        return 0;
    }
    if (!usage.weekly && !usage.session) std::abort();
    if (usage.weeklyUnlimited && usage.weekly) std::abort();
    checkWindow(usage.weekly, now, MiniMaxUsageService::kWeeklyWindowSeconds);
    checkWindow(usage.session, now, MiniMaxUsageService::kSessionWindowSeconds);
    if (MiniMaxUsage::decoded(usage.encoded()) != usage) std::abort();
    return 0;
}
