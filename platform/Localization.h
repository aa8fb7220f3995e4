#pragma once
// User-facing texts. The English text is the key and the fallback; other languages come from our
// string table. Format keys use "%@" (a text) and "%lld" (an integer), filled after the lookup.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Text.h"

namespace tallimo {

using LocalizedArgument = std::variant<std::string, std::int64_t>;

/// The text for `key` in `locale` (the key itself when the table has none).
std::string localized(std::string_view key, const std::string& locale = currentLocale());
/// Looks `key` up in `locale`, then fills its "%@" and "%lld" places in order with `arguments`
/// (positional "%1$@" / "%2$lld" forms are honoured). Integers are written as plain decimals.
std::string localizedFormat(std::string_view key, const std::vector<LocalizedArgument>& arguments,
                            const std::string& locale = currentLocale());

}  // namespace tallimo
