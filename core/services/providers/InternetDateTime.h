#pragma once
// ISO 8601 internet date-times as the services send them: "2025-03-01T08:00:00Z",
// "2025-03-01T08:00:00.123+01:00". Full date, the letter T, full time with an optional fraction of a
// second (any number of digits), and a zone designator: Z or a numeric offset ±hh:mm.
#include <optional>
#include <string_view>

#include "core/platform/Date.h"

namespace tallimo {

/// The moment `text` names, or nothing when it is not exactly such a date-time.
std::optional<Date> parseInternetDateTime(std::string_view text);

}  // namespace tallimo
