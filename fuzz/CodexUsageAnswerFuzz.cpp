// Both Codex answers come from the network: decoding must end in an answer or a JsonDecodeError,
// the values computed from a decoded answer must be computable, and the debug shape of any body
// must stay within its limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/platform/Text.h"
#include "core/services/providers/codex/ResetCreditsResponse.h"
#include "core/services/providers/codex/UsageResponse.h"
#include "core/services/providers/codex/UsageService.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tallimo;
    const std::string_view body(reinterpret_cast<const char*>(data), size);

    try {
        const UsageResponse usage = UsageResponse::decode(body);
        if (usage.rateLimit) {
            const auto [session, weekly] = usage.rateLimit->sessionAndWeeklyWindows();
            if (session) (void)session->label("Session");
            if (weekly) (void)weekly->label("Weekly");
        }
        if (usage.credits) (void)usage.credits->balanceText();
    } catch (const JsonDecodeError&) {
    }

    try {
        const ResetCreditsResponse credits = ResetCreditsResponse::decode(body);
        const Date now{700000000};
        const auto usable = credits.availableCredits(now);
        if (usable.size() > credits.credits.size()) std::abort();
        for (const auto& credit : usable) {
            if (credit.status.kind() != ResetCreditStatus::Case::available) std::abort();
            if (credit.expiresAt && *credit.expiresAt <= now) std::abort();
        }
    } catch (const JsonDecodeError&) {
    }

    if (graphemeCount(UsageService::jsonShape(body)) > 4000) std::abort();
    return 0;
}
