#pragma once
// Display names of the coding agents (clients) the leaderboard service reports.
#include <string>
#include <string_view>
#include <unordered_map>

namespace tallimo {

/// Agent identifier (exact, case-sensitive) -> shown name. Built once.
const std::unordered_map<std::string, std::string>& tokensClientDisplayNames();
/// The shown name of an agent identifier; unknown identifiers are shown unchanged.
std::string tokensClientDisplayName(std::string_view client);

}  // namespace tallimo
