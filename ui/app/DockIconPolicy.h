#pragma once
// Whether the application should show itself in the desktop's application switcher beside its tray
// icon. Linux desktops have no separate switch for that, so only the decision is kept (and tested);
// nothing is applied.
#include <cstddef>
#include <optional>

#include "core/platform/Preferences.h"

namespace tallimo {

/// The standard preference of the switch (a Boolean; absent or of another type counts as on).
inline constexpr const char* kShowDockIconKey = "showDockIcon";

enum class ActivationPolicy { regular, accessory };

/// Regular unless "showDockIcon" is the Boolean false and no main window is open.
ActivationPolicy dockIconTargetPolicy(const std::optional<PreferenceValue>& showDockIcon,
                                      std::size_t trackedWindowCount);

}  // namespace tallimo
