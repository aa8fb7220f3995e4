/*
 * Turns JSON bytes into trees, reads typed values out of them and writes them back as compact
 * text. Parsing goes through one wrapper that turns the parser's exceptions into JsonDecodeError
 * and refuses deep nesting while the tree is still being built. Reading goes through JsonReader,
 * which pairs a pointer into the tree with the path that led there; each step down extends the
 * path, so an error can name the spot. The typed readers share one helper that tells a null from a
 * wrong type.
 */
#include "core/platform/Json.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/platform/Localization.h"

namespace tallimo {

namespace {

using Kind = JsonDecodeError::Case;

// Names what a value is without quoting it: values may be tokens or personal data.
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a bool";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return "a number";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::object:
            return "an object";
        case Json::value_t::binary:
            return "binary data";
        case Json::value_t::discarded:
            return "a discarded value";
    }
    return "an unknown value";
}

// Wording for the type names the readers pass to mismatch(). "Dictionary" has no line of its own
// and falls through to "an object".
std::string article(const std::string& typeName) {
    if (typeName == "Int") return "an integer";
    if (typeName == "Double") return "a number";
    if (typeName == "Date") return "a date number";
    if (typeName == "Bool") return "a bool";
    if (typeName == "String") return "a string";
    if (typeName == "Array") return "an array";
    return "an object";
}

// Under an empty path the key stands alone, with no leading dot: "limits[2]" and "window" give
// "limits[2].window", while "" and "window" give "window".
std::string member(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }

// nlohmann's parse messages end with "; last read: '<input>'"; the input may hold secrets, so
// only the position and the reason are kept.
std::string parseErrorDetail(const std::string& what) {
    std::string text = what;
    if (const auto close = text.find("] "); text.rfind("[json.exception.", 0) == 0 && close != std::string::npos) {
        text.erase(0, close + 2);
    }
    if (const auto cut = text.find("; last read:"); cut != std::string::npos) text.erase(cut);
    return text;
}

}  // namespace

std::string JsonDecodeError::message() const {
    // An empty path is the document itself, which has no name to put in quotes.
    const std::string where = path_.empty() ? localized("the top level") : "\u201C" + path_ + "\u201D";
    switch (case_) {
        case Kind::dataCorrupted:
            return localizedFormat(
                "The data couldn\u2019t be read because it isn\u2019t in the correct format (%@): %@.",
                {where, detail_});
        case Kind::keyNotFound:
            return localizedFormat("The data couldn\u2019t be read because the value %@ is missing.", {where});
        case Kind::typeMismatch:
            return localizedFormat("The data couldn\u2019t be read because the value at %@ has the wrong type: %@.",
                                   {where, detail_});
        case Kind::valueNotFound:
            return localizedFormat("The data couldn\u2019t be read because the value at %@ is null.", {where});
    }
    // Reached only if case_ holds none of the enumerators; the switch has no default.
    return localized("The data couldn\u2019t be read.");
}

namespace {

// Depth is limited because copying, comparing and printing a document recurse per level.
void limitDepth(int depth, Json::parse_event_t event) {
    // The parser passes the number of containers already open, so the outermost starts at depth 0.
    // The 512th level starts at depth 511 and is accepted; the 513th starts at 512 and is refused.
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= maxJsonNestingDepth) {
        throw JsonDecodeError(Kind::dataCorrupted, {},
                              "nested deeper than " + std::to_string(maxJsonNestingDepth) + " levels");
    }
}

// A JsonDecodeError thrown by the callback is not a Json::exception, so it passes through
// unchanged. The specific handlers must stay above the Json::exception one, which is their base
// and would catch everything first.
Json parseWith(std::string_view bytes, const Json::parser_callback_t& callback) {
    try {
        return Json::parse(bytes.data(), bytes.data() + bytes.size(), callback);
    } catch (const Json::parse_error& e) {
        throw JsonDecodeError(Kind::dataCorrupted, {}, parseErrorDetail(e.what()));
    } catch (const Json::out_of_range& e) {
        // Error 406 is a number too large for a double, such as 1e999. The library's message
        // quotes that number, so a fixed text replaces it.
        throw JsonDecodeError(Kind::dataCorrupted, {},
                              e.id == 406 ? "a number is out of range" : parseErrorDetail(e.what()));
    } catch (const Json::exception& e) {
        throw JsonDecodeError(Kind::dataCorrupted, {}, parseErrorDetail(e.what()));
    }
}

}  // namespace

Json parseJson(std::string_view bytes) {
    return parseWith(bytes, [](int depth, Json::parse_event_t event, Json&) {
        limitDepth(depth, event);
        return true;
    });
}

void parseJsonArrayElements(std::string_view bytes, const std::function<void(const Json&)>& each) {
    using Event = Json::parse_event_t;
    // Elements are handed over while the rest is still unread, so a syntax error near the end is
    // thrown after `each` has already seen the earlier ones. In [1,{"a":[2]}] the 1 arrives as a
    // value at depth 1 and the object at its object_end, also depth 1; the inner 2 is at depth 3
    // and is simply kept in its parent.
    parseWith(bytes, [&each](int depth, Event event, Json& parsed) {
        limitDepth(depth, event);
        if (depth == 0 && (event == Event::object_start || event == Event::value))
            throw JsonDecodeError(Kind::typeMismatch, {}, "Expected an array", "Array");
        // An element is whole: handed over, then dropped instead of kept in the array.
        if (depth == 1 && (event == Event::object_end || event == Event::array_end || event == Event::value)) {
            each(parsed);
            return false;
        }
        return true;
    });
}

// Only the address is kept, so the document must outlive this reader and every reader derived from
// it, and must not be changed meanwhile.
JsonReader::JsonReader(const Json& value, std::string path) : value_(&value), path_(std::move(path)) {}

namespace {

// Null is reported as valueNotFound whatever type was wanted; anything else is a typeMismatch such
// as "Expected an integer but found a string".
[[noreturn]] void mismatch(const JsonReader& reader, const std::string& expected) {
    if (reader.isNull()) {
        throw JsonDecodeError(Kind::valueNotFound, reader.path(), "Expected " + article(expected) + " but found null",
                              expected);
    }
    throw JsonDecodeError(Kind::typeMismatch, reader.path(),
                          "Expected " + article(expected) + " but found " + describe(reader.json()), expected);
}

// The result points into `object` itself, not at a copy.
const Json* find(const Json& object, const std::string& key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

bool JsonReader::has(const std::string& key) const {
    if (!value_->is_object()) return false;
    const Json* found = find(*value_, key);
    return found != nullptr && !found->is_null();
}

JsonReader JsonReader::at(const std::string& key) const {
    if (!value_->is_object()) mismatch(*this, "Dictionary");
    const Json* found = find(*value_, key);
    // Built before the checks so that both errors below name the member asked for, not its parent.
    const std::string path = member(path_, key);
    if (found == nullptr) throw JsonDecodeError(Kind::keyNotFound, path, "No value for key \"" + key + "\"");
    if (found->is_null()) throw JsonDecodeError(Kind::valueNotFound, path, "The value is null");
    return JsonReader(*found, path);
}

std::optional<JsonReader> JsonReader::optional(const std::string& key) const {
    // Only the member may be missing: a parent that is not an object still throws here.
    if (!value_->is_object()) mismatch(*this, "Dictionary");
    const Json* found = find(*value_, key);
    if (found == nullptr || found->is_null()) return std::nullopt;
    return JsonReader(*found, member(path_, key));
}

std::vector<JsonReader> JsonReader::elements() const {
    if (!value_->is_array()) mismatch(*this, "Array");
    std::vector<JsonReader> result;
    result.reserve(value_->size());
    std::size_t index = 0;
    // Null elements are kept, so positions match the document and reading one as a type throws
    // valueNotFound.
    for (const Json& element : *value_) {
        result.emplace_back(element, path_ + "[" + std::to_string(index++) + "]");
    }
    return result;
}

std::string JsonReader::string() const {
    if (!value_->is_string()) mismatch(*this, "String");
    return value_->get_ref<const Json::string_t&>();
}

bool JsonReader::boolean() const {
    if (!value_->is_boolean()) mismatch(*this, "Bool");
    return value_->get<bool>();
}

std::int64_t JsonReader::integer() const {
    switch (value_->type()) {
        case Json::value_t::number_integer:
            return value_->get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            const auto value = value_->get<std::uint64_t>();
            // Compared as unsigned before the cast: 9223372036854775807 passes,
            // 9223372036854775808 is refused instead of turning negative.
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                throw JsonDecodeError(Kind::dataCorrupted, path_, "The number does not fit in a 64-bit integer", "Int");
            }
            return static_cast<std::int64_t>(value);
        }
        case Json::value_t::number_float: {
            const double value = value_->get<double>();
            // 2^63 is exactly representable; anything at or above it does not fit.
            constexpr double limit = 9223372036854775808.0;
            // 5.0 reads as 5 while 5.5 is refused. The lower bound is inclusive because -2^63
            // fits. These checks must come before the cast, which is undefined for a double out of
            // range.
            if (!std::isfinite(value) || value != std::trunc(value) || value < -limit || value >= limit) {
                throw JsonDecodeError(Kind::dataCorrupted, path_, "The number is not an integer that fits in 64 bits",
                                      "Int");
            }
            return static_cast<std::int64_t>(value);
        }
        default:
            mismatch(*this, "Int");
    }
}

// Integers are accepted too; beyond 2^53 they may be rounded to the nearest double.
double JsonReader::real() const {
    if (!value_->is_number()) mismatch(*this, "Double");
    return value_->get<double>();
}

// The number is taken as it stands, so 0 is 1 January 2001. A Unix time needs Date::fromUnix
// instead.
Date JsonReader::date() const {
    if (!value_->is_number()) mismatch(*this, "Date");
    return Date{value_->get<double>()};
}

// This and the four readers below work alike: optional() turns absent or null into nothing, then
// the typed read throws on a wrong type. For "a", {"a":null} gives nothing and {"a":5} throws
// typeMismatch.
std::optional<std::string> JsonReader::optString(const std::string& key) const {
    const auto found = optional(key);
    return found ? std::optional(found->string()) : std::nullopt;
}

std::optional<bool> JsonReader::optBoolean(const std::string& key) const {
    const auto found = optional(key);
    return found ? std::optional(found->boolean()) : std::nullopt;
}

std::optional<std::int64_t> JsonReader::optInteger(const std::string& key) const {
    const auto found = optional(key);
    return found ? std::optional(found->integer()) : std::nullopt;
}

std::optional<double> JsonReader::optReal(const std::string& key) const {
    const auto found = optional(key);
    return found ? std::optional(found->real()) : std::nullopt;
}

std::optional<Date> JsonReader::optDate(const std::string& key) const {
    const auto found = optional(key);
    return found ? std::optional(found->date()) : std::nullopt;
}

// Unlike optString(), this gives nothing even when the parent is not an object.
std::optional<std::string> JsonReader::lenientString(const std::string& key) const {
    if (!value_->is_object()) return std::nullopt;
    const Json* found = find(*value_, key);
    if (found == nullptr || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<double> JsonReader::lenientReal(const std::string& key) const {
    if (!value_->is_object()) return std::nullopt;
    const Json* found = find(*value_, key);
    if (found == nullptr || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

void JsonReader::fail(const std::string& detail) const { throw JsonDecodeError(Kind::typeMismatch, path_, detail); }

std::string compactJson(const Json& value) {
    // Text that is not UTF-8 becomes U+FFFD rather than failing the whole document.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string compactJsonWithText(const Json& object, const std::string& firstKey, std::string_view text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed.
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
    });
    // The key is serialized the same way as in the document, so any escapes in it match.
    const std::string start = "{" + compactJson(Json(firstKey)) + ":\"\"";
    std::string out = compactJson(object);
    // The prefix fails to match when the key is not first or its value is not an empty string;
    // then a copy is changed and serialized in full.
    if (!plain || !out.starts_with(start)) {
        Json whole = object;
        whole[firstKey] = std::string(text);
        return compactJson(whole);
    }
    // The last character of `start` is the closing quote, so the text goes just before it: with
    // key "d" and text "abc", {"d":"","n":1} is split at index 6 and becomes {"d":"abc","n":1}.
    out.insert(start.size() - 1, text);
    return out;
}

// The inverse of JsonReader::date(). The serializer writes a NaN or infinite count as null.
Json jsonDate(Date date) { return Json(date.secondsSinceReferenceDate); }

}  // namespace tallimo
