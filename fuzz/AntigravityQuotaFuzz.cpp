// Cloud Code's quota summary and plan answers come from the network, and the exported usage comes
// back from a preferences file. No reader may crash; windows stay within 0 to 100 percent, appear
// at most once per kind in kind order, and a usage built from them survives export and import.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/services/providers/antigravity/AntigravityUsageService.h"

namespace {

bool isFinite(const tallimo::AntigravityUsage& usage) {
    for (const auto& window : usage.windows) {
        if (!std::isfinite(window.usedPercent)) return false;
        if (window.resetsAt && !std::isfinite(window.resetsAt->secondsSinceReferenceDate)) return false;
    }
    return true;
}

void checkRoundTrip(const tallimo::AntigravityUsage& usage) {
    const auto again = tallimo::AntigravityUsage::decoded(usage.encoded());
    if (!again || *again != usage) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tallimo;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    AntigravityUsage usage;
    if (const auto windows = AntigravityUsageService::parseQuotaSummary(bytes)) {
        if (windows->size() > kAllAntigravityWindowKinds.size()) std::abort();
        for (std::size_t i = 0; i < windows->size(); ++i) {
            const auto& window = (*windows)[i];
            if (!(window.usedPercent >= 0 && window.usedPercent <= 100)) std::abort();
            if (i > 0 && !(static_cast<int>((*windows)[i - 1].kind) < static_cast<int>(window.kind))) std::abort();
        }
        usage.windows = *windows;
    }
    if (const auto plan = AntigravityUsageService::parsePlanName(bytes)) {
        if (plan->empty()) std::abort();
        usage.planName = plan;
    }
    if (isFinite(usage)) checkRoundTrip(usage);

    if (const auto stored = AntigravityUsage::decoded(bytes); stored && isFinite(*stored)) checkRoundTrip(*stored);
    return 0;
}
