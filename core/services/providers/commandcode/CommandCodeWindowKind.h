#pragma once
// The three quota windows that Command Code reports.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tallimo {

enum class CommandCodeWindowKind { session, weekly, monthly };

inline constexpr std::array<CommandCodeWindowKind, 3> kAllCommandCodeWindowKinds = {
    CommandCodeWindowKind::session, CommandCodeWindowKind::weekly, CommandCodeWindowKind::monthly};

/// "session", "weekly" or "monthly": the stored form.
std::string_view rawValue(CommandCodeWindowKind kind);
/// The kind whose raw value equals `raw` exactly (letter case included); nothing otherwise.
std::optional<CommandCodeWindowKind> commandCodeWindowKindFromRaw(std::string_view raw);
/// "5 hour", "Weekly" or "Monthly", localised.
std::string title(CommandCodeWindowKind kind);

}  // namespace tallimo
