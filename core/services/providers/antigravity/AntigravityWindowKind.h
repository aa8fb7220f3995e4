#pragma once
// The four quota windows of Cloud Code: the session and weekly windows of Google's own Gemini
// models and of the other makers' models offered through the same service. The raw value is the
// service's bucket identifier and also the kind's JSON form.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tallimo {

enum class AntigravityWindowKind { geminiSession, geminiWeekly, otherSession, otherWeekly };

/// Every kind, in declaration order (the order windows are listed in).
inline constexpr std::array<AntigravityWindowKind, 4> kAllAntigravityWindowKinds = {
    AntigravityWindowKind::geminiSession, AntigravityWindowKind::geminiWeekly, AntigravityWindowKind::otherSession,
    AntigravityWindowKind::otherWeekly};

/// "gemini-5h", "gemini-weekly", "3p-5h", "3p-weekly".
std::string_view rawValue(AntigravityWindowKind kind);
/// The kind of exactly one of the four raw values (case-sensitive, untrimmed); nothing otherwise.
std::optional<AntigravityWindowKind> antigravityWindowKindFromRaw(std::string_view raw);
/// The localised short title: "5 hour" or "Weekly".
std::string title(AntigravityWindowKind kind);

}  // namespace tallimo
