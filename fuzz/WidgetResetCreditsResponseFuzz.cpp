// The Codex reset-credits reply comes from the network, and the stored credit list from a suite the
// widget host writes too; reading either must never crash, a failure must be a JsonDecodeError, and
// what is kept must keep its rules and survive storage.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/services/snapshots/WidgetResetCreditsResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tallimo;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const Date now{760000000};

    try {
        const auto reply = WidgetResetCreditsResponse::decode(body);
        if (reply.availableCount() < 0) std::abort();
        const auto available = reply.availableResetCredits(now);
        if (available.has_value() != reply.credits().has_value()) std::abort();
        if (available) {
            for (std::size_t i = 0; i < available->size(); ++i) {
                const auto& credit = (*available)[i];
                if (credit.expiresAt && !(*credit.expiresAt > now)) std::abort();
                if (i > 0 && !(*available)[i - 1].expiresAt && credit.expiresAt) std::abort();
            }
            const auto encoded = WidgetResetCredit::encodedList(*available);
            if (encoded && WidgetResetCredit::decodedList(*encoded) != available) std::abort();
        }
    } catch (const JsonDecodeError&) {
    }

    if (const auto stored = WidgetResetCredit::decodedList(body)) {
        const auto encoded = WidgetResetCredit::encodedList(*stored);
        if (!encoded || WidgetResetCredit::decodedList(*encoded) != stored) std::abort();
    }
    return 0;
}
