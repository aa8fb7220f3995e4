#include "core/platform/Localization.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/StringTable.h"

namespace tallimo {
namespace {

TEST(LocalizationLookupTest, FindsTheMostSpecificLanguageAndFallsBackToTheKey) {
    const struct {
        const char* key;
        const char* locale;
        const char* expected;
    } cases[] = {
        {"Unknown", "de_DE", "Unbekannt"},
        {"Unknown", "de", "Unbekannt"},
        {"Unknown", "de_AT", "Unbekannt"},  // region without entries: the language's
        {"Unknown", "de-CH", "Unbekannt"},  // BCP 47 spelling
        {"Unknown", "de_DE.UTF-8@euro", "Unbekannt"},
        {"Short-term quota", "de_DE", "Kurzzeit-Kontingent"},
        {"Claude", "de_DE", "Claude"},
        {"Unknown", "en_US", "Unknown"},
        {"Unknown", "en_US_POSIX", "Unknown"},
        {"Unknown", "fr_FR", "Unknown"},
        {"Unknown", "", "Unknown"},
        {"No such text", "de_DE", "No such text"},
        {"unknown", "de_DE", "unknown"},   // keys are exact
        {"Unknown", "dex_DE", "Unknown"},  // not a prefix match on the language
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " @ " + c.locale);
        EXPECT_EQ(localized(c.key, c.locale), c.expected);
    }
}

// A sentence's figures follow the language its words are shown in: the locale where the table
// translates the sentence (English always reads in English), else English like the words.
TEST(LocalizationLookupTest, FiguresFollowTheLanguageOfTheirSentence) {
    const struct {
        const char* key;
        const char* locale;
        const char* expected;
    } cases[] = {
        {"Updated %@", "de_DE", "de_DE"},   {"Runs out at", "de", "de"},    {"Reset at", "de_DE", "en_US"},
        {"Tokens today", "de", "en_US"},    {"Reset at", "en_GB", "en_GB"}, {"Reset at", "fr_FR", "en_US"},
        {"No such text", "ja_JP", "en_US"},
    };
    for (const auto& c : cases) EXPECT_EQ(textLocale(c.key, c.locale), c.expected) << c.key << " @ " << c.locale;
}

// A title made earlier (a window's name) is judged by what it reads: a translation of the locale's
// language or a name the table keeps keeps the locale; an English word left untranslated is English.
TEST(LocalizationLookupTest, FiguresBesideAMadeTextFollowTheLanguageItReadsIn) {
    const struct {
        const char* shown;
        const char* locale;
        const char* expected;
    } cases[] = {
        {"Kurzzeit-Kontingent", "de_DE", "de_DE"},
        {"Claude", "de", "de"},
        {"5-Stunden-Limit", "de_DE", "de_DE"},  // a translated format, filled
        {"Fable: 63 % übrig", "de_DE", "de_DE"},
        {"5-hour limit", "de_DE", "en_US"},
        {"5-Stunden", "de_DE", "en_US"},  // part of a format is not the format
        {"Weekly", "de_DE", "en_US"},
        {"Short-term quota", "de_DE", "en_US"},  // the English form of a translated key
        {"Unbekannt", "fr_FR", "en_US"},
        {"Weekly", "en_GB", "en_GB"},
        {"", "de_DE", "en_US"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shownTextLocale(c.shown, c.locale), c.expected) << c.shown << " @ " << c.locale;
}

class LocalizationCurrentLocaleTest : public ::testing::Test {
protected:
    void TearDown() override { setCurrentLocaleForTesting(""); }
};

TEST_F(LocalizationCurrentLocaleTest, DefaultLocaleIsTheCurrentOne) {
    setCurrentLocaleForTesting("de_DE");
    EXPECT_EQ(localized("Unknown"), "Unbekannt");
    EXPECT_EQ(localizedFormat("Today %@", {std::string("09:05")}), "Heute 09:05");
    setCurrentLocaleForTesting("en_US");
    EXPECT_EQ(localized("Unknown"), "Unknown");
}

TEST(LocalizationFormatTest, FillsPlacesInOrderOrByPosition) {
    using Args = std::vector<LocalizedArgument>;
    const auto text = [](const char* s) { return LocalizedArgument(std::string(s)); };
    const auto number = [](std::int64_t n) { return LocalizedArgument(n); };
    const struct {
        const char* key;
        const char* locale;
        Args arguments;
        std::string expected;
    } cases[] = {
        {"%lld-hour limit", "en_US", {number(5)}, "5-hour limit"},
        {"%lld-hour limit", "de_DE", {number(5)}, "5-Stunden-Limit"},
        {"%lldh %lldm", "en_US", {number(1), number(0)}, "1h 0m"},
        {"%lldh %lldm", "de_DE", {number(23), number(59)}, "23 Std. 59 Min."},
        {"%lldd %@", "de_DE", {number(2), text("09:05")}, "2 T 09:05"},
        {"Token request failed (%lld): %@", "en_US", {number(400), text("bad")}, "Token request failed (400): bad"},
        {"%2$@ before %1$lld", "en_US", {number(7), text("seven")}, "seven before 7"},
        {"%1$@ and %1$@", "en_US", {text("x")}, "x and x"},
        {"%d, %ld and %lld", "en_US", {number(1), number(-2), number(3)}, "1, -2 and 3"},
        {"%lld", "en_US", {number(std::numeric_limits<std::int64_t>::min())}, "-9223372036854775808"},
        {"%lld", "en_US", {number(1234567)}, "1234567"},  // plain decimal, no grouping
        {"100%% of %@", "en_US", {text("quota")}, "100% of quota"},
        {"%@", "en_US", {text("%@ %lld %%")}, "%@ %lld %%"},  // arguments are not formats
        {"no places", "en_US", {text("unused")}, "no places"},
        {"", "en_US", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " @ " + c.locale);
        EXPECT_EQ(localizedFormat(c.key, c.arguments, c.locale), c.expected);
    }
}

TEST(LocalizationFormatTest, MismatchedOrMissingArgumentsNeverBreakTheText) {
    using Args = std::vector<LocalizedArgument>;
    const struct {
        const char* key;
        Args arguments;
        std::string expected;
    } cases[] = {
        {"%lld items", {std::string("many")}, "many items"},  // a text in an integer place
        {"Hello %@", {std::int64_t{42}}, "Hello 42"},         // an integer in a text place
        {"%lld of %lld", {std::int64_t{1}}, "1 of %lld"},     // a place without an argument stays
        {"%3$@ here", {std::string("a")}, "%3$@ here"},
        {"%0$@ zero", {std::string("a")}, "%0$@ zero"},  // positions count from 1
        {"%99999999999$@", {std::string("a")}, "%99999999999$@"},
        {"50% off %s %", {std::string("a")}, "50% off %s %"},  // unknown sequences stay as written
        {"%", {}, "%"},
        {"%l", {std::int64_t{1}}, "%l"},
        {"%1$", {std::string("a")}, "%1$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(localizedFormat(c.key, c.arguments, "en_US"), c.expected);
    }
}

// The kinds of the places of a format in argument order ("%2$@ %1$lld" -> {integer, text}).
std::vector<char> placeKinds(std::string_view format) {
    std::vector<std::pair<std::size_t, char>> places;
    std::size_t sequence = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (format.substr(i).starts_with("%%")) {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        std::size_t position = 0;
        while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])))
            position = position * 10 + static_cast<std::size_t>(format[j++] - '0');
        if (j < format.size() && format[j] == '$') {
            ++j;
        } else {
            position = 0;
            j = i + 1;
        }
        const std::string_view rest = format.substr(j);
        const bool integer = rest.starts_with("lld") || rest.starts_with("ld") || rest.starts_with("d");
        const char kind = rest.starts_with("@") ? '@' : integer ? 'd' : '?';
        places.emplace_back(position ? position : ++sequence, kind);
    }
    std::sort(places.begin(), places.end());
    std::vector<char> kinds;
    for (const auto& place : places) kinds.push_back(place.second);
    return kinds;
}

TEST(StringTableTest, EveryTranslationKeepsThePlacesOfItsKey) {
    ASSERT_FALSE(stringTableEntries().empty());
    for (const StringTableEntry& entry : stringTableEntries()) {
        SCOPED_TRACE(std::string(entry.language) + ": " + std::string(entry.key));
        EXPECT_FALSE(entry.text.empty());
        EXPECT_EQ(placeKinds(entry.text), placeKinds(entry.key));
        EXPECT_EQ(stringTableText(entry.language, entry.key), entry.text);
    }
    EXPECT_EQ(placeKinds("%2$@ %1$lld"), (std::vector<char>{'d', '@'}));  // the checker itself
    EXPECT_EQ(stringTableText("de", "Not in the table"), std::nullopt);
    EXPECT_EQ(stringTableText("fr", "Unknown"), std::nullopt);
}

}  // namespace
}  // namespace tallimo
