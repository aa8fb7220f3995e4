// Qoder's usage and token-exchange answers come from the network; reading them must never crash, any
// failure must be a QoderUsageError, and what is read must keep its rules and survive storage.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/services/providers/qoder/QoderUsageService.h"

namespace {

// A missing value passes, since the reply may leave an amount out. NaN fails because it compares
// false with everything.
bool isAmount(const std::optional<double>& value) { return !value || *value >= 0; }
bool isPercent(const std::optional<double>& value) { return !value || (*value >= 0 && *value <= 100); }

}  // namespace

// The same bytes go to both readers, each in its own try block, so a refusal by the first still
// lets the second run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tallimo;
    const std::string_view body(reinterpret_cast<const char*>(data), size);

    try {
        const QoderUsage usage = QoderUsageService::parseUsage(body);
        if (usage.userID.empty() || usage.plan.empty()) std::abort();
        // A usage must carry something to show: an overall percent, at least one quota, or both.
        if (!usage.usedPercent && usage.quotas.empty()) std::abort();
        if (!isPercent(usage.usedPercent)) std::abort();
        for (std::size_t i = 0; i < usage.quotas.size(); ++i) {
            const QoderQuota& quota = usage.quotas[i];
            if (!isAmount(quota.used) || !isAmount(quota.total) || !isAmount(quota.remaining)) std::abort();
            if (!isPercent(quota.usedPercent)) std::abort();
            // Strictly rising kinds prove two rules at once: the quotas are in order and no kind
            // occurs twice.
            if (i > 0 && static_cast<int>(usage.quotas[i - 1].kind) >= static_cast<int>(quota.kind)) std::abort();
        }
        if (QoderUsage::decoded(usage.encoded()) != usage) std::abort();
    } catch (const QoderUsageError&) {
    }

    // A fixed time keeps a run repeatable, so an input that aborts once can be replayed.
    const Date now{700000000};
    try {
        const QoderAccessToken token = QoderUsageService::parseAccessToken(body, now);
        if (token.value.empty()) std::abort();
        // An expiry equal to now counts as already expired.
        if (token.expiresAt && *token.expiresAt <= now) std::abort();
        const QoderCredentials credentials{"pat", QoderRegion::global, token};
        if (QoderCredentials::decoded(credentials.encoded()) != credentials) std::abort();
    } catch (const QoderUsageError&) {
    }
    return 0;
}
