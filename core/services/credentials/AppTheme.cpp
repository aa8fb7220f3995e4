/*
 * Converts the appearance choice to and from its preference text; a missing suite, a missing value
 * or an unknown text reads back as the system theme.
 */
#include "core/services/credentials/AppTheme.h"

#include <string>

#include "core/platform/Preferences.h"

namespace tallimo {

std::string_view rawValue(AppTheme theme) {
    switch (theme) {
        case AppTheme::light:
            return "light";
        case AppTheme::dark:
            return "dark";
        case AppTheme::system:
            return "system";
    }
    // Reached only when theme holds a number outside the enumerators, since the switch returns for
    // each of them.
    return "system";
}

std::optional<AppTheme> appThemeFromRaw(std::string_view raw) {
    // A new case must join this list too, or its stored text reads back as system.
    for (auto theme : {AppTheme::light, AppTheme::dark, AppTheme::system})
        if (rawValue(theme) == raw) return theme;
    return std::nullopt;
}

AppTheme storedAppTheme(const PreferencesSuite* suite) {
    if (!suite) return AppTheme::system;
    const auto text = suite->string(kAppThemeKey);
    if (!text) return AppTheme::system;
    return appThemeFromRaw(*text).value_or(AppTheme::system);
}

void storeAppTheme(PreferencesSuite* suite, AppTheme theme) {
    if (suite) suite->setString(kAppThemeKey, std::string(rawValue(theme)));
}

}  // namespace tallimo
