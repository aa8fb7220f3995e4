/*
 * Turns a stored preference and a window count into a policy, keeping no state.
 */
#include "ui/app/DockIconPolicy.h"

#include <variant>

namespace tallimo {

ActivationPolicy dockIconTargetPolicy(const std::optional<PreferenceValue>& showDockIcon,
                                      std::size_t trackedWindowCount) {
    // Null for an absent preference and for a non-Boolean one, so both give regular.
    const bool* flag = showDockIcon ? std::get_if<bool>(&showDockIcon->value) : nullptr;
    if (!flag || *flag) return ActivationPolicy::regular;
    return trackedWindowCount == 0 ? ActivationPolicy::accessory : ActivationPolicy::regular;
}

}  // namespace tallimo
