#pragma once
// The two regional platforms of GLM that issue keys: each has its own key page and quota endpoint,
// and a key works only on the platform that issued it.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tallimo {

enum class GLMRegion { china, global };

/// Every region, in the order the region picker lists them.
inline constexpr std::array<GLMRegion, 2> kAllGLMRegions = {GLMRegion::china, GLMRegion::global};

/// "bigmodel-cn" or "global": the stored form.
std::string_view rawValue(GLMRegion region);
/// The region whose raw value equals `raw` exactly; nothing for any other text.
std::optional<GLMRegion> glmRegionFromRaw(std::string_view raw);
/// "智谱 · China" or "Z.ai · Global", localised.
std::string title(GLMRegion region);
/// The region's page where the user creates a key.
const std::string& apiKeysPageURL(GLMRegion region);
/// The region's quota endpoint ("/api/monitor/usage/quota/limit" on its API host).
const std::string& quotaURL(GLMRegion region);

}  // namespace tallimo
