#pragma once
// Reading JSON of outside services and of our own records. A decoding failure names the coding
// path ("five_hour.utilization") so logs say what was wrong. By default null counts as absent.
// Number rules: a bool is never a number; an integer field accepts a JSON integer, or a float
// with no fraction that fits; a floating field accepts any number. A number that an integer field
// cannot hold (fraction, out of range) is dataCorrupted; a value of another kind is typeMismatch.
// Paths: members joined with "." and array positions as "[n]" ("limits[2].window.seconds"); for
// keyNotFound the path ends with the missing key. Details never quote values of the document.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform/Date.h"
#include "core/platform/Error.h"

namespace tallimo {

using Json = nlohmann::ordered_json;

/// Why a JSON value could not be decoded.
class JsonDecodeError : public Error {
public:
    enum class Case { dataCorrupted, keyNotFound, typeMismatch, valueNotFound };
    JsonDecodeError(Case kind, std::string path, std::string detail, std::string expectedType = {})
        : case_(kind), path_(std::move(path)), detail_(std::move(detail)), expectedType_(std::move(expectedType)) {}
    Case kind() const { return case_; }
    const std::string& path() const { return path_; }
    const std::string& detail() const { return detail_; }
    /// For typeMismatch and valueNotFound raised by JsonReader: "String", "Bool", "Int", "Double",
    /// "Date", "Dictionary" or "Array"; empty otherwise.
    const std::string& expectedType() const { return expectedType_; }
    std::string message() const override;

private:
    Case case_;
    std::string path_;
    std::string detail_;
    std::string expectedType_;
};

/// Documents nested deeper than this are refused as dataCorrupted (copying and printing recurse).
inline constexpr int maxJsonNestingDepth = 512;

/// Parses `bytes` as one JSON value (UTF-8, a leading byte-order mark is skipped). Throws
/// JsonDecodeError(dataCorrupted) whose detail gives the position but no text of the input.
Json parseJson(std::string_view bytes);
/// Parses `bytes`, which must hold one JSON array, handing `each` its elements one by one: only
/// the element in hand is held as a tree, not the whole document. Throws as parseJson() does, and
/// typeMismatch when the top level is not an array; what `each` throws ends the parse.
void parseJsonArrayElements(std::string_view bytes, const std::function<void(const Json&)>& each);

/// A read position inside a parsed document that knows its coding path.
class JsonReader {
public:
    explicit JsonReader(const Json& value, std::string path = {});

    const Json& json() const { return *value_; }
    const std::string& path() const { return path_; }
    bool isNull() const { return value_->is_null(); }
    bool isObject() const { return value_->is_object(); }
    bool isArray() const { return value_->is_array(); }

    /// True when the object has `key` with a non-null value.
    bool has(const std::string& key) const;
    /// The member `key`; throws keyNotFound when absent, valueNotFound when null, typeMismatch when
    /// this is not an object.
    JsonReader at(const std::string& key) const;
    /// The member `key`, or nothing when absent or null.
    std::optional<JsonReader> optional(const std::string& key) const;
    /// The elements of an array; throws typeMismatch otherwise.
    std::vector<JsonReader> elements() const;

    /// This value as the type; throws typeMismatch (valueNotFound for null).
    std::string string() const;
    bool boolean() const;
    std::int64_t integer() const;
    double real() const;
    /// A date stored as seconds since 1 January 2001 (our records' default coding).
    Date date() const;

    /// Member shortcuts: required (throwing) and optional (absent or null gives nothing; a wrong
    /// type still throws).
    std::string string(const std::string& key) const { return at(key).string(); }
    bool boolean(const std::string& key) const { return at(key).boolean(); }
    std::int64_t integer(const std::string& key) const { return at(key).integer(); }
    double real(const std::string& key) const { return at(key).real(); }
    Date date(const std::string& key) const { return at(key).date(); }
    std::optional<std::string> optString(const std::string& key) const;
    std::optional<bool> optBoolean(const std::string& key) const;
    std::optional<std::int64_t> optInteger(const std::string& key) const;
    std::optional<double> optReal(const std::string& key) const;
    std::optional<Date> optDate(const std::string& key) const;

    /// Lenient reads for tolerant decoders: nothing instead of a type error.
    std::optional<std::string> lenientString(const std::string& key) const;
    std::optional<double> lenientReal(const std::string& key) const;  // numbers only, not texts

    /// Throws a typeMismatch error at this path with `detail`.
    [[noreturn]] void fail(const std::string& detail) const;

private:
    const Json* value_;
    std::string path_;
};

/// Compact UTF-8 text of `value` (no spaces, no indentation); `/` is not escaped.
std::string compactJson(const Json& value);
/// compactJson of `object` with `text` as the string value of `firstKey`, the object's first member
/// (held as an empty string). Text that needs no escaping (Base64) is put in as it is: the serializer
/// looks at every byte of a string, and a state of hundreds of kilobytes cost milliseconds each time.
std::string compactJsonWithText(const Json& object, const std::string& firstKey, std::string_view text);
/// The JSON number for a date (seconds since 1 January 2001, with fraction).
Json jsonDate(Date date);

}  // namespace tallimo
