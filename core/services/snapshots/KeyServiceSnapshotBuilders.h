#pragma once
// Snapshot builders of the key-based services that report fixed windows or amounts: GLM, MiniMax,
// Qoder and DeepSeek. Each is a pure function of the service's record, the fetch time, the locale
// and time zone of its texts, and the clock that reset texts are relative to (read once per reset row).
#include <optional>
#include <string>

#include "core/platform/Clock.h"
#include "core/services/providers/deepseek/DeepSeekBalance.h"
#include "core/services/providers/glm/GLMUsage.h"
#include "core/services/providers/minimax/MiniMaxUsage.h"
#include "core/services/providers/qoder/QoderUsage.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"
#include "core/services/snapshots/SnapshotFieldRules.h"

namespace tallimo {

ConnectionUsageSnapshot snapshotForQoder(const QoderUsage& qoder, std::optional<Date> lastUpdated,
                                         const std::string& locale, const std::string& timeZone);

ConnectionUsageSnapshot snapshotForMiniMax(const MiniMaxUsage& miniMax, std::optional<Date> lastUpdated,
                                           const std::string& locale, const std::string& timeZone,
                                           const Clock& clock = SystemClock::shared());

ConnectionUsageSnapshot snapshotForDeepSeek(const DeepSeekBalance& deepSeek, std::optional<Date> lastUpdated,
                                            const std::string& locale, const std::string& timeZone);

ConnectionUsageSnapshot snapshotForGLM(const GLMUsage& glm, std::optional<Date> lastUpdated, const std::string& locale,
                                       const std::string& timeZone, const Clock& clock = SystemClock::shared(),
                                       const SnapshotFieldRules& rules = {});

}  // namespace tallimo
