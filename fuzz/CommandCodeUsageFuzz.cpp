// Command Code credits and subscription answers come from the network, and the exported usage
// comes back from a preferences file. No reader may crash; a usage built from any answer keeps its
// percentages within 0 to 100 and survives the export and import unchanged.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/services/providers/commandcode/CommandCodeUsageError.h"
#include "core/services/providers/commandcode/CommandCodeUsageService.h"

namespace {

void checkRoundTrip(const tallimo::CommandCodeUsage& usage) {
    const auto again = tallimo::CommandCodeUsage::decoded(usage.encoded());
    if (!again || *again != usage) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tallimo;
    using Service = CommandCodeUsageService;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // A NUL splits the input into a credits answer and a subscription answer, so that both readers
    // feed one usage; without one, every reader gets all of it.
    const auto split = bytes.find('\0');
    const std::string_view creditsBytes = split == std::string_view::npos ? bytes : bytes.substr(0, split);
    const std::string_view subscriptionBytes = split == std::string_view::npos ? bytes : bytes.substr(split + 1);

    std::optional<Service::Subscription> subscription;
    try {
        subscription = Service::parseSubscription(subscriptionBytes);
    } catch (const CommandCodeUsageError&) {
    }
    try {
        const Service::Credits credits = Service::parseCredits(creditsBytes);
        const auto plan = subscription ? Service::planForID(subscription->planID) : std::nullopt;
        const auto periodEnd = subscription ? subscription->currentPeriodEnd : std::nullopt;
        for (const bool unavailable : {false, true}) {
            const CommandCodeUsage usage = Service::makeUsage(credits, plan, periodEnd, unavailable);
            for (const auto& window : usage.windows) {
                if (!(window.usedPercent >= 0 && window.usedPercent <= 100)) std::abort();
            }
            if (usage.monthlyCreditsTotal && !(*usage.monthlyCreditsTotal > 0)) std::abort();
            checkRoundTrip(usage);
        }
    } catch (const CommandCodeUsageError&) {
    }
    if (const auto stored = CommandCodeUsage::decoded(bytes)) checkRoundTrip(*stored);
    return 0;
}
