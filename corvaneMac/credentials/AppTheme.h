#pragma once
// The application's appearance choice, kept under "appTheme" in the standard preferences.
#include <optional>
#include <string_view>

namespace tallimo {

enum class AppTheme { light, dark, system };

inline constexpr const char* kAppThemeKey = "appTheme";

/// "light", "dark" or "system".
std::string_view rawValue(AppTheme theme);
/// The case whose raw value equals `raw` exactly; nothing otherwise.
std::optional<AppTheme> appThemeFromRaw(std::string_view raw);
/// The stored choice; `system` when the standard suite cannot be opened, holds nothing there, or
/// holds a text that is none of the raw values.
AppTheme storedAppTheme();
/// Stores `theme` under "appTheme" in the standard preferences (nothing when they cannot be opened).
void storeAppTheme(AppTheme theme);

}  // namespace tallimo
