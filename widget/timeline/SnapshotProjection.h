#pragma once
// What a usage snapshot says at a later moment: a window whose reset time has come reads as freshly
// reset and an expired reset credit no longer counts. A reached reset is cleared, never moved to a
// next period: the next period's figures come only from the next fetch.
#include "core/services/providers/antigravity/AntigravityUsage.h"
#include "core/services/providers/commandcode/CommandCodeUsage.h"
#include "core/services/providers/minimax/MiniMaxUsage.h"
#include "core/services/providers/opencodego/OpenCodeGoUsage.h"
#include "widget/timeline/UsageSnapshot.h"

namespace tallimo {

/// The snapshot as it reads at `date` (a reset time equal to `date` counts as reached).
UsageSnapshot applyingResets(const UsageSnapshot& snapshot, Date date);

/// Each window whose reset is reached at `date` becomes 0 % without a reset time; nothing else changes.
AntigravityUsage resettingElapsedWindows(const AntigravityUsage& usage, Date date);
CommandCodeUsage resettingElapsedWindows(const CommandCodeUsage& usage, Date date);
MiniMaxUsage resettingElapsedWindows(const MiniMaxUsage& usage, Date date);
OpenCodeGoUsage resettingElapsedWindows(const OpenCodeGoUsage& usage, Date date);

}  // namespace tallimo
