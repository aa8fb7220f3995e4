#pragma once
// The application's appearance choice, kept under "appTheme" in the standard preferences.
#include <optional>
#include <string_view>

namespace tallimo {
class PreferencesSuite;
}

namespace tallimo {

enum class AppTheme { light, dark, system };

inline constexpr const char* kAppThemeKey = "appTheme";

/// "light", "dark" or "system".
std::string_view rawValue(AppTheme theme);
/// The case whose raw value equals `raw` exactly; nothing otherwise.
std::optional<AppTheme> appThemeFromRaw(std::string_view raw);
/// The choice stored in `standardDefaults` (the standard suite); `system` when there is no suite,
/// it holds nothing, or it holds a text that is none of the raw values.
AppTheme storedAppTheme(const PreferencesSuite* standardDefaults);
/// Stores `theme` under "appTheme" in `standardDefaults` (nothing when there is no suite).
void storeAppTheme(PreferencesSuite* standardDefaults, AppTheme theme);

}  // namespace tallimo
