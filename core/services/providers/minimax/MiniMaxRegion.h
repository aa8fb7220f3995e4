#pragma once
// The region a MiniMax Token Plan key belongs to. The two regions are two separate service domains,
// each with a platform site (where keys are made) and a web host (which answers the quota request).
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/Text.h"

namespace tallimo {

enum class MiniMaxRegion { china, global };

inline constexpr std::array<MiniMaxRegion, 2> kAllMiniMaxRegions = {MiniMaxRegion::china, MiniMaxRegion::global};

/// "cn" or "global" (the stored form).
std::string_view rawValue(MiniMaxRegion region);
/// The case whose raw value equals `raw` exactly; nothing otherwise.
std::optional<MiniMaxRegion> miniMaxRegionFromRaw(std::string_view raw);
/// "China mainland" or "Global", localised.
std::string title(MiniMaxRegion region, const std::string& locale = currentLocale());
/// The region's Token Plan page on its platform site, where the user creates a key.
std::string tokenPlanPageURL(MiniMaxRegion region);
/// The region's quota endpoint on its web host.
std::string quotaURL(MiniMaxRegion region);

}  // namespace tallimo
