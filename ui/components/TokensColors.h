#pragma once
// The tokens views' colours (TokensPalette) as Qt colours for an appearance, and the date texts of
// day keys, so every tokens view writes a day the same way.
#include <QColor>
#include <QString>

#include <string>
#include <string_view>

#include "core/app/tokens/TokensTokenParts.h"
#include "ui/components/Theme.h"

namespace tallimo {

class TokensColors {
public:
    TokensColors() = delete;
    static QColor tokenKind(TokensTokenKind kind, ThemeAppearance appearance);
    static QColor series(std::string_view id, ThemeAppearance appearance);
    static QColor accent(ThemeAppearance appearance);
    /// The heatmap's colour of an activity level 0 … 4.
    static QColor heatmapLevel(int level, ThemeAppearance appearance);

    // The day titles of core/app/presentation/TokensDayText, as the views' text.
    /// "Dec 12, 2025" ("12. Dez. 2025" in German): abbreviated month, day and year of a day key in
    /// the locale's order; the key itself when it does not parse.
    static QString dayTitle(std::string_view key, const std::string& locale);
    /// "Friday, December 12, 2025" ("Freitag, 12. Dezember 2025").
    static QString longDayTitle(std::string_view key, const std::string& locale);
    /// "Dec 12" ("12. Dez."), for axis labels and card headers.
    static QString shortDay(std::string_view key, const std::string& locale);
};

}  // namespace tallimo
