#pragma once
// The usage windows that OpenCode Go reports, in the order every list of them follows.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/Text.h"

namespace tallimo {

enum class OpenCodeGoWindowKind { weekly, session, monthly };

inline constexpr std::array<OpenCodeGoWindowKind, 3> kAllOpenCodeGoWindowKinds = {
    OpenCodeGoWindowKind::weekly, OpenCodeGoWindowKind::session, OpenCodeGoWindowKind::monthly};

/// "weekly", "session" or "monthly".
std::string_view rawValue(OpenCodeGoWindowKind kind);
/// The case whose raw value equals `raw` exactly; nothing otherwise.
std::optional<OpenCodeGoWindowKind> openCodeGoWindowKindFromRaw(std::string_view raw);
/// "Weekly", "5 hour" or "Monthly", localised.
std::string title(OpenCodeGoWindowKind kind, const std::string& locale = currentLocale());

}  // namespace tallimo
