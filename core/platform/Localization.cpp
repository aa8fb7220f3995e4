/*
 * Looks texts up by their English key and fills the places in them. A locale name is first reduced
 * to its base form, then shortened from the right until the string table has an entry; without
 * one, the key itself is the text. One placeholder reader serves both directions: localizedFormat
 * uses it to put arguments in, and filledFrom to recognise a text whose places were filled
 * earlier. The functions here keep no state between calls.
 */
#include "core/platform/Localization.h"

#include <cstddef>
#include <optional>
#include <vector>

#include "core/platform/StringTable.h"

namespace tallimo {

namespace {

// "de-DE.UTF-8@euro" -> "de_DE": the table is keyed by base names in ICU spelling.
std::string baseLocaleName(std::string_view locale) {
    std::string name(locale.substr(0, locale.find_first_of(".@")));
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

enum class PlaceKind { text, integer };

struct Place {
    std::size_t length = 0;               // bytes of the placeholder, '%' included
    std::optional<std::size_t> position;  // 1-based, for "%N$…"
    PlaceKind kind = PlaceKind::text;
};

// Reads the placeholder starting at format[at] == '%'; nothing when it is none we fill.
std::optional<Place> readPlace(std::string_view format, std::size_t at) {
    Place place;
    std::size_t i = at + 1;
    std::size_t digitsEnd = i;
    std::size_t number = 0;
    // At most six digits are read, so the number stays under 1000000 and cannot overflow. A
    // seventh digit stands where the '$' must be, and the sequence is then no place.
    while (digitsEnd < format.size() && format[digitsEnd] >= '0' && format[digitsEnd] <= '9' && digitsEnd - i < 6) {
        number = number * 10 + static_cast<std::size_t>(format[digitsEnd] - '0');
        ++digitsEnd;
    }
    // Without the '$' the digits are not skipped, so a width as in "%5d" meets no known spec below
    // and is refused.
    if (digitsEnd > i && digitsEnd < format.size() && format[digitsEnd] == '$') {
        // Positions count from 1; localizedFormat subtracts 1, which would wrap around for 0.
        if (number == 0) return std::nullopt;
        place.position = number;
        i = digitsEnd + 1;
    }
    const std::string_view rest = format.substr(i);
    std::size_t specLength = 0;
    if (rest.starts_with("@")) {
        specLength = 1;
    } else if (rest.starts_with("lld")) {
        specLength = 3;
        place.kind = PlaceKind::integer;
    } else if (rest.starts_with("ld")) {
        specLength = 2;
        place.kind = PlaceKind::integer;
    } else if (rest.starts_with("d")) {
        specLength = 1;
        place.kind = PlaceKind::integer;
    } else {
        return std::nullopt;
    }
    // For "%2$lld" at 0, i is 3 after the '$' and the spec has 3 bytes, so the length is 6.
    place.length = i + specLength - at;
    return place;
}

void appendArgument(std::string& out, const LocalizedArgument& argument) {
    // The argument's own kind decides how it is written, whatever the place expected.
    if (const auto* text = std::get_if<std::string>(&argument))
        out += *text;
    else
        out += std::to_string(std::get<std::int64_t>(argument));
}

// The table's text for `key`, tried from the most specific name of `locale` to its language alone.
std::optional<std::string_view> tableText(std::string_view key, std::string_view locale) {
    std::string name = baseLocaleName(locale);
    while (!name.empty()) {
        if (auto text = stringTableText(name, key)) return text;
        const auto cut = name.rfind('_');
        if (cut == std::string::npos) break;
        name.resize(cut);
    }
    return std::nullopt;
}

// Whether `shown` is `format` with its places filled: the literal pieces between the places appear
// in order, the first at the start and the last at the end. A format of places alone says nothing.
bool filledFrom(std::string_view format, std::string_view shown) {
    // Each place starts a new piece, which may stay empty: "%lld-Stunden-Limit" gives "" and
    // "-Stunden-Limit". What stands in a gap is not checked, so a text in an integer place matches
    // too.
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < format.size();) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%') {
            pieces.back() += '%';
            i += 2;
        } else if (const auto place = format[i] == '%' ? readPlace(format, i) : std::nullopt) {
            pieces.emplace_back();
            i += place->length;
        } else {
            pieces.back() += format[i++];
        }
    }
    if (pieces.size() == 1) return shown == pieces.front();
    bool hasWords = false;
    // A format such as "%@: %@" has only blanks, colons and dots around its places and would match
    // many unrelated texts.
    for (const auto& piece : pieces)
        for (const char c : piece) hasWords = hasWords || (c != ' ' && c != ':' && c != '.');
    if (!hasWords || !shown.starts_with(pieces.front()) || !shown.ends_with(pieces.back())) return false;
    std::size_t at = pieces.front().size();
    for (std::size_t k = 1; k + 1 < pieces.size(); ++k) {
        // Taking the earliest match leaves the most room for the pieces after it.
        const auto found = shown.find(pieces[k], at);
        if (found == std::string_view::npos) return false;
        at = found + pieces[k].size();
    }
    // The last piece may not overlap what was matched before: "ab%@ba" does not fit "aba", though
    // that starts with "ab" and ends with "ba", since 2 + 2 exceeds 3.
    return at + pieces.back().size() <= shown.size();
}

}  // namespace

std::string localized(std::string_view key, const std::string& locale) {
    return std::string(tableText(key, locale).value_or(key));
}

bool isTranslated(std::string_view key, const std::string& locale) {
    const std::string name = baseLocaleName(locale);
    return name.substr(0, name.find('_')) == "en" || tableText(key, locale).has_value();
}

std::string textLocale(std::string_view key, const std::string& locale) {
    return isTranslated(key, locale) ? locale : std::string("en_US");
}

std::string shownTextLocale(std::string_view shown, const std::string& locale) {
    std::string name = baseLocaleName(locale);
    if (name.substr(0, name.find('_')) == "en") return locale;
    while (!name.empty()) {
        for (const auto& entry : stringTableEntries())
            if (entry.language == name && filledFrom(entry.text, shown)) return locale;
        const auto cut = name.rfind('_');
        if (cut == std::string::npos) break;
        name.resize(cut);
    }
    return "en_US";
}

std::string localizedFormat(std::string_view key, const std::vector<LocalizedArgument>& arguments,
                            const std::string& locale) {
    const std::string format = localized(key, locale);
    std::string out;
    out.reserve(format.size());
    // Counts only the places without a number: in "%2$@ %@" the second place takes the first
    // argument.
    std::size_t nextArgument = 0;
    // The walk goes over the format, not the output, so a '%' inside an argument is never read as
    // a place.
    for (std::size_t i = 0; i < format.size();) {
        if (format[i] != '%') {
            out += format[i++];
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        const auto place = readPlace(format, i);
        if (!place) {
            out += format[i++];
            continue;
        }
        const std::size_t index = place->position ? *place->position - 1 : nextArgument++;
        if (index < arguments.size())
            appendArgument(out, arguments[index]);
        else
            out.append(format, i, place->length);
        i += place->length;
    }
    return out;
}

}  // namespace tallimo
