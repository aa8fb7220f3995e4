#pragma once
// Which maker's mark a model name gets: the name is lower-cased and tried against an ordered list of
// case-insensitive ICU regular expressions; the first entry with a match anywhere in the name wins.
// The expressions are compiled once for the process.
#include <optional>
#include <string>
#include <string_view>

namespace tallimo {

/// The mark's name suffix ("OpenAI", "NanoBanana"), or nothing when no entry matches.
std::optional<std::string_view> modelIconSuffix(std::string_view model);
/// "VexaModel-" + the suffix, or nothing.
std::optional<std::string> modelIconAsset(std::string_view model);
/// Number of entries in the list (each with at least one expression that compiled).
std::size_t modelIconEntryCount();

}  // namespace tallimo
