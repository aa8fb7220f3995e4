// Every answer of an outside service goes through parseJson and JsonReader first: whatever the
// bytes, reading must end in a value or a JsonDecodeError, and what parses must print and parse
// back to the same document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/platform/Json.h"

namespace {

using tallimo::Json;
using tallimo::JsonDecodeError;
using tallimo::JsonReader;

// Swallows a JsonDecodeError so that one failed read does not stop the walk; an exception of
// another type escapes and ends the run as a crash. The error must carry a detail text unless its
// kind is keyNotFound.
template <class Read>
void attempt(Read read) {
    try {
        read();
    } catch (const JsonDecodeError& error) {
        if (error.detail().empty() && error.kind() != JsonDecodeError::Case::keyNotFound) std::abort();
    }
}

// Asks one value for every type in turn, whatever it holds, then recurses into members and
// elements, so mismatched reads are exercised at each depth.
void walk(const JsonReader& reader) {
    attempt([&] { (void)reader.string(); });
    attempt([&] { (void)reader.boolean(); });
    attempt([&] { (void)reader.integer(); });
    attempt([&] { (void)reader.real(); });
    attempt([&] { (void)reader.date(); });
    // These keys are tried on non-objects too. The has and lenient calls stand outside attempt, so
    // at the root a throw from them is a crash.
    for (const char* key : {"", "a", "utilization"}) {
        (void)reader.has(key);
        (void)reader.lenientString(key);
        (void)reader.lenientReal(key);
        attempt([&] { (void)reader.optInteger(key); });
        attempt([&] { (void)reader.optDate(key); });
        attempt([&] { (void)reader.at(key); });
    }
    if (reader.isObject()) {
        for (const auto& member : reader.json().items()) {
            const std::string key = member.key();
            attempt([&] { walk(reader.at(key)); });
            attempt([&] { (void)reader.optString(key); });
            attempt([&] { (void)reader.optReal(key); });
            attempt([&] { (void)reader.optBoolean(key); });
        }
    }
    attempt([&] {
        for (const auto& element : reader.elements()) walk(element);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Json document;
    try {
        document = tallimo::parseJson(bytes);
    } catch (const JsonDecodeError& error) {
        // Nothing has been descended into yet, so a parse failure must have an empty path.
        if (error.kind() != JsonDecodeError::Case::dataCorrupted || !error.path().empty()) std::abort();
        return 0;
    }
    walk(JsonReader(document));
    const std::string printed = tallimo::compactJson(document);
    // Outside the try: printed text that fails to parse again crashes too.
    if (tallimo::parseJson(printed) != document) std::abort();
    return 0;
}
