/*
 * Pins down how JSON text is parsed, read through a path-tracking reader and written back.
 * parseJson either returns a document or throws a JsonDecodeError; JsonReader then walks the
 * document and extends a path such as limits[1].window at each step, so that a failed read can say
 * where it happened. Required, optional and lenient reads differ in what they do with absent, null
 * and wrongly typed values, and the tests fix those differences. Expected failures are caught by
 * decodeError, which turns a throw into a value to compare.
 */
#include "core/platform/Json.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace tallimo {
namespace {

using Kind = JsonDecodeError::Case;

// Runs `read` and returns the error it throws (fails the test when it throws none).
JsonDecodeError decodeError(const std::function<void()>& read) {
    try {
        read();
    } catch (const JsonDecodeError& error) {
        return error;
    }
    // ADD_FAILURE records the failure without leaving the function, so a placeholder error still
    // has to be returned.
    ADD_FAILURE() << "no JsonDecodeError was thrown";
    return JsonDecodeError(Kind::dataCorrupted, "<none>", "<none>");
}

// nested(2) gives [[]]: the depth is the number of opening brackets, and the innermost array is
// empty.
std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

TEST(JsonParseTest, RefusesMalformedInputAsDataCorruptedAtTheTopLevel) {
    // 1e400 is well-formed but exceeds the largest double, about 1.8e308, and must fail rather
    // than become infinity. The last input is a single level over the nesting limit;
    // AcceptsValidDocuments parses one exactly at the limit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty input", ""},
        {"bare word", "ok"},
        {"unterminated object", "{\"a\":1"},
        {"trailing comma", "[1,]"},
        {"trailing content", "{\"a\":1} x"},
        {"invalid UTF-8 in a string", "\"\xff\xfe\""},
        {"number overflow", "1e400"},
        {"comment", "// note\n{}"},
        {"too deeply nested", nested(maxJsonNestingDepth + 1)},
    };
    for (const auto& [name, input] : cases) {
        SCOPED_TRACE(name);
        const auto error = decodeError([&, &input = input] { parseJson(input); });
        EXPECT_EQ(error.kind(), Kind::dataCorrupted);
        // A parse failure has no member to name, so its path is empty; the message calls this the
        // top level.
        EXPECT_EQ(error.path(), "");
        EXPECT_FALSE(error.detail().empty());
    }
}

TEST(JsonParseTest, ErrorDetailGivesThePositionButNoTextOfTheInput) {
    // The text ends inside the string, so the parser fails while the secret is the piece it was
    // just reading, which is when quoting its input would leak it.
    const auto error = decodeError([] { parseJson("{\"token\": \"sk-live-secret-value"); });
    EXPECT_NE(error.detail().find("line 1"), std::string::npos) << error.detail();
    EXPECT_EQ(error.detail().find("sk-live"), std::string::npos) << error.detail();
    EXPECT_EQ(error.message().find("sk-live"), std::string::npos) << error.message();
}

TEST(JsonParseTest, AcceptsValidDocuments) {
    EXPECT_EQ(parseJson("\xEF\xBB\xBF {\"a\": [1, 2.5, \"x\", null, true]} \n"),
              Json::parse(R"({"a":[1,2.5,"x",null,true]})"));
    EXPECT_EQ(parseJson("\"caf\xC3\xA9\"").get<std::string>(), "caf\xC3\xA9");
    EXPECT_TRUE(parseJson(nested(maxJsonNestingDepth)).is_array());
}

TEST(JsonParseTest, KeepsMemberOrder) {
    // The keys are not in alphabetical order, so a container that sorts would give a, m, z and
    // fail.
    const Json document = parseJson(R"({"z":1,"a":2,"m":3})");
    std::vector<std::string> keys;
    for (const auto& [key, value] : document.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
}

// One document, many reads: each failure must name where it happened and what went wrong.
class JsonReaderPathTest : public ::testing::Test {
protected:
    Json document = parseJson(R"({
        "limits": [
            {"window": {"seconds": 60}},
            {"window": {"seconds": 3600}},
            {"window": {"seconds": "long", "label": null}}
        ],
        "five_hour": {"utilization": true},
        "name": "plan"
    })");
    // Initialised from document, so it must stay declared after it: members are built in
    // declaration order.
    JsonReader root{document};
};

TEST_F(JsonReaderPathTest, ReadsNestedValuesWithTheirPaths) {
    const auto limits = root.at("limits").elements();
    ASSERT_EQ(limits.size(), 3u);
    // The path grows step by step: limits, then limits[1] for the element, then limits[1].window.
    EXPECT_EQ(limits[1].at("window").path(), "limits[1].window");
    EXPECT_EQ(limits[1].at("window").integer("seconds"), 3600);
    EXPECT_EQ(root.string("name"), "plan");
}

TEST_F(JsonReaderPathTest, FailuresNameTheCodingPath) {
    struct Case {
        std::string name;
        std::function<void(const JsonReader&)> read;
        Kind kind;
        std::string path;
        // Empty when the error names no type, as for missing and null members and for fail().
        std::string expectedType;
    };
    // Where the path stops depends on what went wrong. A missing member is itself named, as in
    // five_hour.resets_at, though it does not exist. A member asked of a non-object is blamed on
    // the container, so the path is name and not name.first. An optional read still throws when
    // the member is present with the wrong type.
    const std::vector<Case> cases = {
        {"text where an integer belongs",
         [](const JsonReader& r) { r.at("limits").elements()[2].at("window").integer("seconds"); }, Kind::typeMismatch,
         "limits[2].window.seconds", "Int"},
        {"bool where a number belongs", [](const JsonReader& r) { r.at("five_hour").real("utilization"); },
         Kind::typeMismatch, "five_hour.utilization", "Double"},
        {"missing member", [](const JsonReader& r) { r.at("five_hour").string("resets_at"); }, Kind::keyNotFound,
         "five_hour.resets_at", ""},
        {"missing member at the top", [](const JsonReader& r) { r.at("credits"); }, Kind::keyNotFound, "credits", ""},
        {"null member", [](const JsonReader& r) { r.at("limits").elements()[2].at("window").string("label"); },
         Kind::valueNotFound, "limits[2].window.label", ""},
        {"member of a non-object", [](const JsonReader& r) { r.at("name").at("first"); }, Kind::typeMismatch, "name",
         "Dictionary"},
        {"elements of a non-array", [](const JsonReader& r) { r.at("five_hour").elements(); }, Kind::typeMismatch,
         "five_hour", "Array"},
        {"optional member of the wrong type", [](const JsonReader& r) { r.at("five_hour").optReal("utilization"); },
         Kind::typeMismatch, "five_hour.utilization", "Double"},
        {"explicit failure", [](const JsonReader& r) { r.at("five_hour").fail("unknown plan"); }, Kind::typeMismatch,
         "five_hour", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = decodeError([&] { c.read(root); });
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.path(), c.path);
        EXPECT_EQ(error.expectedType(), c.expectedType);
        EXPECT_NE(error.message().find(c.path), std::string::npos) << error.message();
    }
}

TEST_F(JsonReaderPathTest, ErrorDetailsDoNotQuoteValues) {
    const auto error = decodeError([&] { root.integer("name"); });
    EXPECT_EQ(error.detail().find("plan"), std::string::npos) << error.detail();
    EXPECT_EQ(error.message().find("plan"), std::string::npos) << error.message();
}

TEST(JsonReaderTest, IntegerRules) {
    struct Case {
        std::string json;
        std::optional<std::int64_t> value;  // nothing: fails with `kind`
        Kind kind = Kind::typeMismatch;
    };
    // Whole reals count as integers: 5.0 gives 5 and 1e3 gives 1000. A fractional or out-of-range
    // number is dataCorrupted, a bool or text is typeMismatch, and null is valueNotFound. The
    // limits need care: -2^63 is the smallest int64 and also an exact double, but the largest
    // int64, 2^63 - 1, rounds up to 2^63 as a double. A check for "greater than max" done in
    // doubles would therefore let 9223372036854775808.0 through.
    const std::vector<Case> cases = {
        {"5", 5},
        {"-5", -5},
        {"5.0", 5},
        {"1e3", 1000},
        {"-0.0", 0},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"-9223372036854775808.0", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt, Kind::dataCorrupted},
        {"18446744073709551615", std::nullopt, Kind::dataCorrupted},
        {"9223372036854775808.0", std::nullopt, Kind::dataCorrupted},
        {"-9.3e18", std::nullopt, Kind::dataCorrupted},
        {"1.5", std::nullopt, Kind::dataCorrupted},
        {"true", std::nullopt, Kind::typeMismatch},
        {"\"5\"", std::nullopt, Kind::typeMismatch},
        {"null", std::nullopt, Kind::valueNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const Json document = parseJson("{\"n\":" + c.json + "}");
        const JsonReader element(document["n"], "n");
        if (c.value) {
            EXPECT_EQ(element.integer(), *c.value);
        } else {
            const auto error = decodeError([&] { element.integer(); });
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.path(), "n");
        }
    }
}

TEST(JsonReaderTest, RealStringAndBoolRules) {
    // Holds the expected result of each typed read of one value. An empty field means that this
    // read must fail with typeMismatch, so each row checks all three reads.
    struct Case {
        std::string json;
        std::optional<double> real;
        std::optional<std::string> string;
        std::optional<bool> boolean;
    };
    // No read converts between kinds: 1 is not a bool, true is not a number and "1" stays text.
    // 18446744073709551615 is 2^64 - 1, which integer() refuses but real() accepts, rounded to
    // 2^64.
    const std::vector<Case> cases = {
        {"1", 1.0, std::nullopt, std::nullopt},
        {"-2.5", -2.5, std::nullopt, std::nullopt},
        {"18446744073709551615", 18446744073709551615.0, std::nullopt, std::nullopt},
        {"true", std::nullopt, std::nullopt, true},
        {"false", std::nullopt, std::nullopt, false},
        {"\"1\"", std::nullopt, "1", std::nullopt},
        {"[]", std::nullopt, std::nullopt, std::nullopt},
        {"{}", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const Json document = parseJson(c.json);
        const JsonReader value(document);
        if (c.real) {
            EXPECT_DOUBLE_EQ(value.real(), *c.real);
        } else {
            EXPECT_EQ(decodeError([&] { value.real(); }).kind(), Kind::typeMismatch);
        }
        if (c.string) {
            EXPECT_EQ(value.string(), *c.string);
        } else {
            EXPECT_EQ(decodeError([&] { value.string(); }).kind(), Kind::typeMismatch);
        }
        if (c.boolean) {
            EXPECT_EQ(value.boolean(), *c.boolean);
        } else {
            EXPECT_EQ(decodeError([&] { value.boolean(); }).kind(), Kind::typeMismatch);
        }
    }
}

TEST(JsonReaderTest, NullIsAbsentForOptionalReadsAndMissingForRequiredOnes) {
    const Json document = parseJson(R"({"n": null, "s": "x"})");
    const JsonReader root(document);
    // A null member counts as absent for has() and the optional reads, though the key is there.
    EXPECT_FALSE(root.has("n"));
    EXPECT_FALSE(root.has("absent"));
    EXPECT_TRUE(root.has("s"));
    EXPECT_FALSE(root.optional("n"));
    EXPECT_FALSE(root.optString("n"));
    EXPECT_FALSE(root.optInteger("absent"));
    EXPECT_FALSE(root.optDate("n"));
    EXPECT_EQ(root.optString("s"), "x");
    // The same null is an error for a required read, and its kind differs from the keyNotFound of
    // a key that is not there.
    EXPECT_EQ(decodeError([&] { root.string("n"); }).kind(), Kind::valueNotFound);
    EXPECT_EQ(decodeError([&] { JsonReader(document["n"]).string(); }).kind(), Kind::valueNotFound);
    EXPECT_EQ(decodeError([&] { root.optBoolean("s"); }).kind(), Kind::typeMismatch);
    // Asking a non-object for a member is a shape error, not an absent value.
    EXPECT_EQ(decodeError([&] { root.at("s").optString("x"); }).kind(), Kind::typeMismatch);
    // On a non-object has() answers false, where optString throws.
    EXPECT_FALSE(root.at("s").has("x"));
}

TEST(JsonReaderTest, LenientReadsGiveNothingInsteadOfTypeErrors) {
    const Json document =
        parseJson(R"({"text": "a", "number": 2.5, "count": 3, "flag": true, "numeric_text": "4", "none": null})");
    const JsonReader root(document);
    EXPECT_EQ(root.lenientString("text"), "a");
    EXPECT_EQ(root.lenientString("number"), std::nullopt);
    EXPECT_EQ(root.lenientString("none"), std::nullopt);
    EXPECT_EQ(root.lenientString("absent"), std::nullopt);
    EXPECT_EQ(root.lenientReal("number"), 2.5);
    // An integer is widened to a double, but a bool and numeric text are not converted.
    EXPECT_EQ(root.lenientReal("count"), 3.0);
    EXPECT_EQ(root.lenientReal("flag"), std::nullopt);
    EXPECT_EQ(root.lenientReal("numeric_text"), std::nullopt);
    EXPECT_EQ(root.lenientReal("none"), std::nullopt);
    // Asking a text for a member gives nothing here, where optString in the test above throws a
    // typeMismatch.
    EXPECT_EQ(root.at("text").lenientString("x"), std::nullopt);
}

TEST(JsonReaderTest, DatesAreSecondsSince2001) {
    const Json document =
        parseJson(R"({"integral": 700000000, "fraction": 700000000.25, "text": "2024-01-01T00:00:00Z"})");
    const JsonReader root(document);
    EXPECT_EQ(root.date("integral"), Date{700000000});
    EXPECT_EQ(root.optDate("fraction"), Date{700000000.25});
    // ISO 8601 text is not parsed as a date. The error names Date as the expected type, although
    // the stored form is a number.
    const auto error = decodeError([&] { root.date("text"); });
    EXPECT_EQ(error.kind(), Kind::typeMismatch);
    EXPECT_EQ(error.expectedType(), "Date");

    // A date written by jsonDate and read back must compare equal, so the fraction has to survive
    // the way through text.
    const Date date{723456789.125};
    const Json written = Json{{"expiresAt", jsonDate(date)}};
    EXPECT_EQ(JsonReader(parseJson(compactJson(written))).date("expiresAt"), date);
}

TEST(JsonWriteTest, CompactJsonKeepsOrderUtf8AndSlashes) {
    struct Case {
        std::string name;
        Json value;
        std::string text;
    };
    Json ordered = Json::object();
    ordered["z"] = 1;
    ordered["a"] = Json::array({1, 2.5, nullptr, true});
    // The byte 0xff never occurs in valid UTF-8 and is written as U+FFFD, the bytes EF BF BD. Its
    // literals are split because the b after \xff would otherwise be read as one more hex digit of
    // the escape. A whole-second date keeps its .0 and so stays a real number in the text.
    const std::vector<Case> cases = {
        {"member order and no spaces", ordered, R"({"z":1,"a":[1,2.5,null,true]})"},
        {"non-ASCII stays UTF-8", Json("caf\xC3\xA9 \xF0\x9F\x98\x80"), "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
        {"slash not escaped", Json("https://a.example/b"), R"("https://a.example/b")"},
        {"control characters escaped", Json("a\nb\"c"), R"("a\nb\"c")"},
        {"invalid UTF-8 replaced",
         Json("a\xff"
              "b"),
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"integral date", jsonDate(Date{700000000}), "700000000.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compactJson(c.value), c.text);
    }
}

TEST(JsonWriteTest, TextPutInAsItIsWritesWhatTheSerializerWrites) {
    // Each text as the first member's value beside others, against the object serialized whole:
    // the text the fast path takes and the ones it must hand to the serializer alike.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Base64", "QUJD+/9=="},         {"empty", ""},
        {"slash and delete", "a/b\x7f"}, {"quote", "a\"b"},
        {"backslash", "a\\b"},           {"control character", "a\nb"},
        {"non-ASCII", "caf\xC3\xA9"},    {"invalid UTF-8", "a\xff"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        Json held = Json::object();
        held["state"] = "";
        held["flag"] = true;
        held["when"] = jsonDate(Date{700000000});
        Json whole = held;
        // Assigning to a key that exists keeps its position, so both texts list state first.
        whole["state"] = text;
        EXPECT_EQ(compactJsonWithText(held, "state", text), compactJson(whole));
    }
    // A key that is not the first member is still written where it stands.
    Json later = Json::object();
    later["first"] = 1;
    later["state"] = "";
    EXPECT_EQ(compactJsonWithText(later, "state", "QUJD"), R"({"first":1,"state":"QUJD"})");
}

TEST(JsonDecodeErrorTest, MessagesAreSentencesNamingThePath) {
    const std::vector<std::pair<JsonDecodeError, std::string>> cases = {
        {JsonDecodeError(Kind::dataCorrupted, "", "syntax error"), "the top level"},
        {JsonDecodeError(Kind::keyNotFound, "a.b", "No value"), "a.b"},
        {JsonDecodeError(Kind::typeMismatch, "rows[3].value", "Expected a string"), "rows[3].value"},
        {JsonDecodeError(Kind::valueNotFound, "x", "null"), "x"},
    };
    for (const auto& [error, where] : cases) {
        const std::string text = error.message();
        SCOPED_TRACE(text);
        EXPECT_NE(text.find(where), std::string::npos);
        // With position 0, rfind can match only at the start, so this is a prefix test. The prefix
        // stops before the apostrophe, whose form is left open.
        EXPECT_EQ(text.rfind("The data couldn", 0), 0u);
        EXPECT_EQ(text.back(), '.');
        EXPECT_STREQ(error.what(), text.c_str());
    }
}

}  // namespace
}  // namespace tallimo
