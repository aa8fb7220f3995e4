#pragma once
// User-facing texts. The English text is the key and the fallback; other languages come from our
// string table. Format keys use "%@" (a text) and "%lld" (an integer), filled after the lookup.
// The table and how to add a text or a language: platform/StringTable.h.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/platform/Text.h"

namespace tallimo {

using LocalizedArgument = std::variant<std::string, std::int64_t>;

/// The text for `key` in `locale` (the key itself when the table has none). The locale is tried
/// from the most specific to the language alone: "de_DE" finds "de_DE", then "de".
std::string localized(std::string_view key, const std::string& locale = currentLocale());
/// Whether `key` reads in `locale`'s own language: always in English (the keys are English),
/// otherwise when the table has the key for the locale or its language, as `localized` finds it.
bool isTranslated(std::string_view key, const std::string& locale = currentLocale());
/// The locale the figures of the sentence `key` are written in, so a sentence reads in one language:
/// `locale` where the sentence reads in its language (`isTranslated`), else English ("en_US"), like
/// the words the string table falls back to. A figure shown beside a label (a count under "Tokens",
/// a time after "Reset at") belongs to that label's sentence.
std::string textLocale(std::string_view key, const std::string& locale = currentLocale());
/// The locale the figures beside an already made text are written in (a window title a service's
/// snapshot named through `localized` or `localizedFormat`): `locale` where `shown` is one of the
/// table's texts for its language, its places filled or not ("5-Stunden-Limit"), or `locale` is
/// English; else English, like a word the table has no translation for.
std::string shownTextLocale(std::string_view shown, const std::string& locale = currentLocale());
/// Looks `key` up in `locale`, then fills its "%@" and "%lld" places in order with `arguments`
/// (positional "%1$@" / "%2$lld" forms are honoured). Integers are written as plain decimals.
/// "%d" and "%ld" read as "%lld"; "%%" gives "%". An argument of the other kind is written as it is
/// (a text in an integer place, an integer in a text place); a place without an argument and an
/// unknown "%" sequence stay as they stand.
std::string localizedFormat(std::string_view key, const std::vector<LocalizedArgument>& arguments,
                            const std::string& locale = currentLocale());

}  // namespace tallimo
