// GLM quota answers come from the network: reading them must never crash, and whatever reads must
// hold percentages within 0 to 100 and at least a weekly or a 5-hour window.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/services/providers/glm/GLMUsageError.h"
#include "core/services/providers/glm/GLMUsageService.h"

namespace {

void checkWindow(const std::optional<tallimo::GLMUsageWindow>& window) {
    if (!window) return;
    if (!(window->usedPercent >= 0 && window->usedPercent <= 100)) std::abort();
    if (window->resetsAt && !std::isfinite(window->resetsAt->secondsSinceReferenceDate)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tallimo;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const GLMUsage usage = GLMUsageService::decodeUsage(bytes, Date{700000000});
        if (!usage.weekly && !usage.session) std::abort();
        checkWindow(usage.weekly);
        checkWindow(usage.session);
        checkWindow(usage.mcp);
    } catch (const GLMUsageError&) {
    }
    return 0;
}
