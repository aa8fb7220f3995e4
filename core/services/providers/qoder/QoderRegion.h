#pragma once
// The region of a Qoder account: each has its own API host and its own web site, where the user
// makes personal access tokens.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/Text.h"

namespace tallimo {

enum class QoderRegion { china, global };

inline constexpr std::array<QoderRegion, 2> kAllQoderRegions = {QoderRegion::china, QoderRegion::global};

/// "cn" or "global" (the stored form).
std::string_view rawValue(QoderRegion region);
/// The case whose raw value equals `raw` exactly; nothing otherwise.
std::optional<QoderRegion> qoderRegionFromRaw(std::string_view raw);
/// "China mainland" or "Global", localised (the same texts as the MiniMax regions).
std::string title(QoderRegion region, const std::string& locale = currentLocale());
/// The region's API host: an https address without path.
std::string apiBaseURL(QoderRegion region);
/// The region's personal access token page ("account/integrations" on its web site).
std::string personalAccessTokenPageURL(QoderRegion region);

}  // namespace tallimo
