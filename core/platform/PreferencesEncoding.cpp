/*
 * Converts preference values to the tag and value a row stores, and back again. Plain values, text
 * and data go into SQLite's own storage classes, while arrays and dictionaries pass through a JSON
 * tree into one CBOR blob. bindValue() and decodeRow() are two halves of one format, so a change
 * of tag or storage class in one has to be matched in the other. Binding passes SQLite pointers
 * without copying, so what is bound must outlive the statement's run. The streaming helpers at the
 * end join slices into one buffer and check the total against the announced length.
 */
#include "core/platform/PreferencesEncoding.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/platform/PreferencesConnection.h"

namespace tallimo {

// Variants compare type first, then content: integer 1 and real 1.0 differ, and a NaN does not
// equal even itself.
bool PreferenceValue::operator==(const PreferenceValue& other) const { return value == other.value; }

namespace preferences_detail {

namespace {

// These spellings are stored in the rows: decodeRow() returns nothing for a tag it does not know,
// so renaming one makes existing rows unreadable.
constexpr const char* kTagString = "string";
constexpr const char* kTagBool = "bool";
constexpr const char* kTagInteger = "integer";
constexpr const char* kTagReal = "real";
constexpr const char* kTagArray = "array";
constexpr const char* kTagDictionary = "dictionary";

nlohmann::json toJson(const PreferenceValue& value) {
    return std::visit(
        [](const auto& v) -> nlohmann::json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, PreferenceValue::Data>) {
                // Binary JSON becomes a CBOR byte string, which keeps nested data distinct from
                // text when fromJson() reads it back.
                return nlohmann::json::binary(std::vector<std::uint8_t>(v.bytes.begin(), v.bytes.end()));
            } else if constexpr (std::is_same_v<T, PreferenceArray>) {
                auto array = nlohmann::json::array();
                for (const auto& element : v) array.push_back(toJson(element));
                return array;
            } else if constexpr (std::is_same_v<T, PreferenceDictionary>) {
                auto object = nlohmann::json::object();
                for (const auto& [key, element] : v) object[key] = toJson(element);
                return object;
            } else {
                return nlohmann::json(v);
            }
        },
        value.value);
}

// One element that cannot be represented, at whatever depth, rejects the whole tree, so a caller
// never gets a partly decoded array or dictionary.
std::optional<PreferenceValue> fromJson(const nlohmann::json& json) {
    using Type = nlohmann::json::value_t;
    switch (json.type()) {
        case Type::binary: {
            const auto& bytes = json.get_binary();
            return PreferenceValue{PreferenceValue::Data{Bytes(bytes.begin(), bytes.end())}};
        }
        case Type::string:
            return PreferenceValue{json.get<std::string>()};
        case Type::boolean:
            return PreferenceValue{json.get<bool>()};
        case Type::number_integer:
            return PreferenceValue{json.get<std::int64_t>()};
        // CBOR writes non-negative integers as unsigned, so a stored 5 comes back here and not as
        // number_integer. Anything above 9223372036854775807 is refused, as the cast would turn it
        // into a different, negative number.
        case Type::number_unsigned: {
            const auto number = json.get<std::uint64_t>();
            if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return PreferenceValue{static_cast<std::int64_t>(number)};
        }
        case Type::number_float:
            return PreferenceValue{json.get<double>()};
        case Type::array: {
            PreferenceArray array;
            array.reserve(json.size());
            for (const auto& element : json) {
                auto decoded = fromJson(element);
                if (!decoded) return std::nullopt;
                array.push_back(std::move(*decoded));
            }
            return PreferenceValue{std::move(array)};
        }
        case Type::object: {
            PreferenceDictionary dictionary;
            for (const auto& [key, element] : json.items()) {
                auto decoded = fromJson(element);
                if (!decoded) return std::nullopt;
                dictionary.emplace(key, std::move(*decoded));
            }
            return PreferenceValue{std::move(dictionary)};
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

// Fills parameters 2 (tag) and 3 (value), leaving parameter 1 to the caller. Both `value` and
// `encodedTree` must stay alive and unchanged until the statement has run, because SQLite keeps
// pointers into them.
void bindValue(sqlite3_stmt* statement, const PreferenceValue& value, std::string& encodedTree) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            const auto tag = [&](const char* name) { sqlite3_bind_text(statement, 2, name, -1, SQLITE_STATIC); };
            if constexpr (std::is_same_v<T, PreferenceValue::Data>) {
                tag(kTagData);
                bindBlob(statement, 3, v.bytes);
            } else if constexpr (std::is_same_v<T, std::string>) {
                tag(kTagString);
                bindText(statement, 3, v);
            } else if constexpr (std::is_same_v<T, bool>) {
                tag(kTagBool);
                // Booleans share the INTEGER storage class with integers; only the tag tells true
                // from 1.
                sqlite3_bind_int64(statement, 3, v ? 1 : 0);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                tag(kTagInteger);
                sqlite3_bind_int64(statement, 3, v);
            } else if constexpr (std::is_same_v<T, double>) {
                tag(kTagReal);
                sqlite3_bind_double(statement, 3, v);
            } else {
                tag(std::is_same_v<T, PreferenceArray> ? kTagArray : kTagDictionary);
                // The array [1, true] becomes the three bytes 82 01 F5 in hex.
                const auto encoded = nlohmann::json::to_cbor(toJson(value));
                // `encoded` dies at the end of this branch, before the statement runs, so the
                // bytes move to the caller's buffer.
                encodedTree.assign(encoded.begin(), encoded.end());
                bindBlob(statement, 3, encodedTree);
            }
        },
        value.value);
}

// The explicit length keeps text after an embedded NUL, which a length of -1 would cut off.
bool bindText(sqlite3_stmt* statement, int index, const std::string& text) {
    return sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC) == SQLITE_OK;
}

bool bindBlob(sqlite3_stmt* statement, int index, const std::string& bytes) {
    // A null pointer would store NULL instead of an empty blob.
    return sqlite3_bind_blob(statement, index, bytes.empty() ? "" : bytes.data(), static_cast<int>(bytes.size()),
                             SQLITE_STATIC) == SQLITE_OK;
}

// Expects the statement to stand on a row with the tag in column 0 and the value in column 1. Tag
// and storage class must agree: "integer" over a TEXT value gives nothing, not SQLite's conversion
// of it.
std::optional<PreferenceValue> decodeRow(sqlite3_stmt* statement) {
    const auto* tagText = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    const std::string tag = tagText ? tagText : "";
    // Taken before the value is fetched, since a fetch that converts it would leave the reported
    // type undefined.
    const int storage = sqlite3_column_type(statement, 1);
    auto columnBytes = [&] {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 1));
        const int size = sqlite3_column_bytes(statement, 1);
        // SQLite returns a null pointer for a zero-length blob, which is still a valid empty
        // value. The copy is needed because the pointer lasts only until the statement moves on.
        return bytes ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
    };
    if (tag == kTagData && storage == SQLITE_BLOB) return PreferenceValue{PreferenceValue::Data{columnBytes()}};
    if (tag == kTagString && storage == SQLITE_TEXT) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        const int size = sqlite3_column_bytes(statement, 1);
        return PreferenceValue{text ? std::string(text, static_cast<std::size_t>(size)) : std::string()};
    }
    if (tag == kTagBool && storage == SQLITE_INTEGER) return PreferenceValue{sqlite3_column_int64(statement, 1) != 0};
    if (tag == kTagInteger && storage == SQLITE_INTEGER)
        return PreferenceValue{static_cast<std::int64_t>(sqlite3_column_int64(statement, 1))};
    if (tag == kTagReal && storage == SQLITE_FLOAT) return PreferenceValue{sqlite3_column_double(statement, 1)};
    // SQLite stores a bound NaN as NULL; no other real becomes NULL.
    if (tag == kTagReal && storage == SQLITE_NULL) return PreferenceValue{std::numeric_limits<double>::quiet_NaN()};
    if ((tag == kTagArray || tag == kTagDictionary) && storage == SQLITE_BLOB) {
        const auto bytes = columnBytes();
        // The flags demand that the whole blob is consumed and turn a parse error into a discarded
        // value instead of an exception.
        const auto json = nlohmann::json::from_cbor(bytes.begin(), bytes.end(), true, false);
        if (json.is_discarded()) return std::nullopt;
        if (tag == kTagArray ? !json.is_array() : !json.is_object()) return std::nullopt;
        return fromJson(json);
    }
    return std::nullopt;
}

// With a length of 10, slices of 4 and 6 bytes are accepted, while 4 and 5 give nothing. An
// exception from `fill` passes through to the caller.
std::optional<Bytes> gatheredBytes(std::size_t length, const PreferencesSuite::DataFill& fill) {
    Bytes bytes;
    bytes.reserve(length);
    fill([&bytes](std::string_view slice) { bytes += slice; });
    if (bytes.size() == length) return bytes;
    preferencesLog().error("A streamed preference was not of the length announced");
    return std::nullopt;
}

std::shared_ptr<const PreferenceValue> encodedValue(const PreferencesSuite::DataSource& source) {
    std::optional<Bytes> bytes;
    try {
        bytes = gatheredBytes(source.length, source.fill);
    } catch (const std::exception&) {
        preferencesLog().error("A lent preference could not be encoded again");
    }
    // A wrong length was already logged by gatheredBytes(), so both failures end here as a null
    // pointer.
    if (!bytes) return nullptr;
    return std::make_shared<const PreferenceValue>(PreferenceValue{PreferenceValue::Data{std::move(*bytes)}});
}

}  // namespace preferences_detail
}  // namespace tallimo
