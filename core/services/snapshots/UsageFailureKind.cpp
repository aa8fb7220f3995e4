/*
 * Sorts a failed refresh's exception by rethrowing it and catching by type: a DeepSeekBalanceError
 * that refuses the key gives refusedCredential, anything else, a null pointer included, gives
 * other.
 */
#include "core/services/snapshots/UsageFailureKind.h"

#include "core/services/providers/deepseek/DeepSeekBalanceError.h"

namespace tallimo {

UsageFailureKind usageFailureKind(const std::exception_ptr& error) {
    if (!error) return UsageFailureKind::other;
    try {
        std::rethrow_exception(error);
    } catch (const DeepSeekBalanceError& refusal) {
        return refusal.refusesKey() ? UsageFailureKind::refusedCredential : UsageFailureKind::other;
    } catch (...) {
        return UsageFailureKind::other;
    }
}

}  // namespace tallimo
