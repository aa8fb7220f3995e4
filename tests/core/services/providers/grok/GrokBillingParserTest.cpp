/*
 * Checks the path from a gRPC-web reply body and its HTTP headers to credit snapshots and reset
 * tokens. The sections follow that path: splitting frames and trailers, reading statuses, choosing
 * payloads, then parsing credits or remaining resets. Most tests are tables of named rows run
 * through one loop, with thrownBy() turning exceptions into values that a row can state. Credits
 * go through the protobuf message decoder, whose errors may surface unchanged, while resets go
 * through a stricter field scanner that reports parseFailed. The current time is passed in as
 * kNow, so results do not depend on the clock.
 */
#include "core/services/providers/grok/GrokBillingParser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/core/services/providers/grok/GrokBillingTestData.h"

namespace tallimo {
namespace {

using namespace std::string_literals;
using namespace grokbilling;
using Parser = GrokBillingParser;
using ParserError = GrokBillingParser::Error;

const Date kNow{700000000};
// Protobuf timestamps carry whole seconds, so the expected bounds are computed from an integer and
// not from the Date's floating-point value.
const std::int64_t kNowUnix = static_cast<std::int64_t>(kNow.unixSeconds());
constexpr std::int64_t kDay = 86400;

// What a call threw: a parser error, a decoder error, or nothing.
struct Thrown {
    // Holds the whole error, so that case, status and message can be compared. It is empty both
    // when the call returned and when the decoder threw.
    std::optional<ParserError> parser;
    // Only the fact is recorded, as the decoder's error kinds have their own tests.
    bool decoder = false;
};
template <class F>
Thrown thrownBy(F call) {
    // Other exception types are not caught here. They leave through the test body and fail the
    // test.
    try {
        call();
    } catch (const ParserError& error) {
        return {error, false};
    } catch (const ProtobufDecodingError&) {
        return {std::nullopt, true};
    }
    return {};
}

// --- frames ---

TEST(GrokBillingParserFramesTest, DataFramesAreCollectedInOrderAndTrailersSkipped) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> payloads;
    };
    // A frame is one flag byte, a four-byte big-endian length and the payload.
    // dataFrame("defgh").substr(0, 7) therefore keeps the header and "de" while the length still
    // says 5. The rule is all or nothing: if the walk does not end exactly at the end of the body,
    // the result is empty, even when earlier frames were whole. The flag's top bit alone marks a
    // trailer, so 0x01 still counts as data.
    const Case cases[] = {
        {"empty body", "", {}},
        {"one frame", dataFrame("abc"), {"abc"}},
        {"empty payload", dataFrame(""), {""}},
        {"two frames and a trailer", dataFrame("a") + trailerFrame("grpc-status: 0") + dataFrame("bc"), {"a", "bc"}},
        {"flag 0x01 is not compression", frame(0x01, "z"), {"z"}},
        {"only a trailer", trailerFrame("grpc-status: 0"), {}},
        {"any flag with the top bit is a trailer", frame(0xFF, "x") + dataFrame("y"), {"y"}},
        {"fewer than five bytes left drops everything", dataFrame("abc") + "\x00\x00"s, {}},
        {"a cut frame drops the frames before it", dataFrame("abc") + dataFrame("defgh").substr(0, 7), {}},
        {"a length of four gigabytes is cut", "\x00\xFF\xFF\xFF\xFF"s + "x", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Parser::dataFrames(c.body), c.payloads) << c.name;
}

// Unlike dataFrames(), this walk keeps what it had gathered when it meets a cut frame or stray
// bytes at the end.
TEST(GrokBillingParserFramesTest, TrailerLinesBecomeNameValueEntries) {
    struct Case {
        const char* name;
        std::string body;
        Parser::HeaderMap trailers;
    };
    // Names are lower-cased before they are stored, which is why GRPC-STATUS replaces grpc-status.
    // In "50% done" the percent sign is not followed by two hex digits, so the whole value becomes
    // empty and the raw text is not kept. The literal is broken after \x85, \x0B and \x0C because
    // the letters c, d and e are hex digits and would otherwise join the escape.
    const Case cases[] = {
        {"no trailer", dataFrame("grpc-status: 5"), {}},
        {"lines split at CR and LF alike, names lower-cased and values trimmed",
         trailerFrame("Grpc-Status: 5\r\ngrpc-message:  quota%20exceeded \rX-Other:v"),
         {{"grpc-status", "5"}, {"grpc-message", "quota exceeded"}, {"x-other", "v"}}},
        {"the other line breaks split too",
         trailerFrame("a:1\u2028b:2\xC2\x85"
                      "c:3\x0B"
                      "d:4\x0C"
                      "e:5"),
         {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}}},
        {"a line without a colon is skipped", trailerFrame("garbage\ngrpc-status:0"), {{"grpc-status", "0"}}},
        {"only the first colon splits", trailerFrame("grpc-message: a:b"), {{"grpc-message", "a:b"}}},
        {"a failed percent-decoding gives an empty value",
         trailerFrame("grpc-message: 50% done"),
         {{"grpc-message", ""}}},
        {"a later line replaces an earlier one, across frames",
         trailerFrame("grpc-status: 5") + dataFrame("x") + trailerFrame("GRPC-STATUS: 7"),
         {{"grpc-status", "7"}}},
        {"a trailer that is not UTF-8 gives nothing", trailerFrame("grpc-status: 5\xFF"), {}},
        {"the walk stops at a cut frame", trailerFrame("a:1") + trailerFrame("b:2").substr(0, 7), {{"a", "1"}}},
        {"fewer than five bytes at the end are ignored", trailerFrame("a:1") + "\x80\x00"s, {{"a", "1"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Parser::trailerFrames(c.body), c.trailers) << c.name;
}

TEST(GrokBillingParserFramesTest, TheBareMessageTestReadsTheFirstByteAsAFieldKey) {
    struct Case {
        std::string body;
        bool bare;
    };
    // The low three bits are the wire type and the rest the field number. Accepted are types 0, 1,
    // 2 and 5 with a number above 0: 0x0A is number 1, type 2, while 0x07 has number 0 and 0x0B
    // would start a group. 0x80 passes because its low bits are 0 and the higher ones are not. It
    // is also the flag of a trailer frame, which matters in the reply tests.
    const Case cases[] = {
        {"", false},      {"\x00"s, false}, {"\x07"s, false}, {"\x08"s, true},  {"\x09"s, true}, {"\x0A"s, true},
        {"\x0B"s, false}, {"\x0C"s, false}, {"\x0D"s, true},  {"\x0E"s, false}, {"\x80"s, true}, {"\xFF"s, false},
    };
    for (const Case& c : cases) {
        // The conditional's common type is int, so the byte is printed as a number and not as a
        // character.
        EXPECT_EQ(Parser::looksLikeRawProtobuf(c.body), c.bare)
            << "first byte " << (c.body.empty() ? -1 : static_cast<std::uint8_t>(c.body[0]));
    }
}

// --- statuses ---

TEST(GrokBillingParserStatusTest, GrpcHeadersAreTrimmedLowerCasedAndDecoded) {
    // Trimming and lower-casing come first, so " Grpc-Status " is recognised and the two spellings
    // of grpc-message meet in one entry, where the later one wins. Content-Type has no grpc-
    // prefix and is left out.
    const HttpHeaders fields = {
        {"Content-Type", "application/grpc-web+proto"},
        {" Grpc-Status ", " 7 "},
        {"grpc-message", "Access%20token%20expired"},
        {"GRPC-MESSAGE", "second%20wins"},
        {"grpc-encoding", "50% off"},
        {"grpc-utf8", "%FF"},  // decodes to bytes that are not text
    };
    // A value that cannot be decoded, or that decodes to invalid UTF-8, stays in the map as an
    // empty string, so its name is still present.
    const Parser::HeaderMap expected = {
        {"grpc-status", "7"}, {"grpc-message", "second wins"}, {"grpc-encoding", ""}, {"grpc-utf8", ""}};
    EXPECT_EQ(Parser::grpcHeaders(fields), expected);
}

TEST(GrokBillingParserStatusTest, OnlyANonZeroDecimalStatusFails) {
    struct Case {
        Parser::HeaderMap headers;
        std::optional<ParserError> error;
    };
    // A status that is not a whole decimal number counts as no status and lets the reply pass.
    // That includes 9223372036854775808, one more than a signed 64-bit integer can hold, while the
    // value just below it is reported. One leading sign is allowed, so "+5" is 5 and "+-5" is no
    // number. A missing grpc-message becomes an empty message in the error.
    const Case cases[] = {
        {{}, std::nullopt},
        {{{"grpc-message", "no status"}}, std::nullopt},
        {{{"grpc-status", ""}}, std::nullopt},
        {{{"grpc-status", "0"}}, std::nullopt},
        {{{"grpc-status", "-0"}}, std::nullopt},
        {{{"grpc-status", "abc"}}, std::nullopt},
        {{{"grpc-status", "5x"}}, std::nullopt},
        {{{"grpc-status", "+"}}, std::nullopt},
        {{{"grpc-status", "+-5"}}, std::nullopt},
        {{{"grpc-status", "9223372036854775808"}}, std::nullopt},
        {{{"grpc-status", "13"}}, ParserError::rpcFailed(13, "")},
        {{{"grpc-status", "+5"}, {"grpc-message", "quota"}}, ParserError::rpcFailed(5, "quota")},
        {{{"grpc-status", "-3"}}, ParserError::rpcFailed(-3, "")},
        {{{"grpc-status", "9223372036854775807"}}, ParserError::rpcFailed(9223372036854775807, "")},
    };
    for (const Case& c : cases) {
        const auto thrown = thrownBy([&] { Parser::checkStatus(c.headers); });
        // at() throws for a missing key, so contains() is asked first and rows without a status
        // are labelled "-".
        EXPECT_EQ(thrown.parser, c.error) << (c.headers.contains("grpc-status") ? c.headers.at("grpc-status") : "-");
    }
}

TEST(GrokBillingParserStatusTest, AuthenticationFailuresAreToldFromOtherFailures) {
    struct Case {
        std::int64_t status;
        const char* message;
        bool auth;
    };
    // Status 16 is enough by itself, whereas 7 also needs a telling message, matched without
    // regard to case. Naming the token is not enough: "access token present" and "oauth2 rejected"
    // fail, and the text must also say that it expired, is invalid or could not be validated.
    // "bad-credentials" and "unauthenticated" suffice alone. The same words under status 13 or 0
    // do not count.
    const Case cases[] = {
        {16, "", true},
        {16, "anything at all", true},
        {7, "Access token expired", true},
        {7, "The ACCESS TOKEN is invalid", true},
        {7, "access token could not be validated", true},
        {7, "OAuth2 token could not be validated", true},
        {7, "oauth2 rejected", false},
        {7, "error: bad-credentials", true},
        {7, "Unauthenticated request", true},
        {7, "permission denied for project", false},
        {7, "access token present", false},
        {13, "Access token expired", false},
        {0, "unauthenticated", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Parser::isAuthFailure(c.status, c.message), c.auth) << c.status << " " << c.message;
}

// --- the reply procedure ---

TEST(GrokBillingParserReplyTest, PayloadsFollowTheStatusAndFrameRules) {
    const std::string config = creditsPayload(42.5f, kNowUnix + kDay);
    struct Case {
        const char* name;
        std::string body;
        HttpHeaders headers;
        std::vector<std::string> payloads;
        std::optional<ParserError> error;
    };
    // With no usable data frame, the body itself becomes the payload if its first byte looks like
    // a field key. A bare config starts with 0x0A, and its next four bytes read as a length far
    // past the end, so no frames are found and the fallback applies. A cut data frame starts with
    // 0, which is no key, and ends as emptyResponse. A failing status, from the headers or else
    // from the trailers, comes before any payload is handed out.
    const Case cases[] = {
        {"data frame and an OK trailer", dataFrame(config) + trailerFrame("grpc-status: 0"), {}, {config}},
        {"a bare message whose next bytes read as a long frame", config, {}, {config}},
        {"zero-length body", "", {}, {}, ParserError::emptyResponse()},
        {"a cut frame with a first byte of 0",
         dataFrame(config) + dataFrame(config).substr(0, 6),
         {},
         {},
         ParserError::emptyResponse()},
        {"only an OK trailer: its 0x80 passes the bare-message test",
         trailerFrame("grpc-status: 0"),
         {},
         {trailerFrame("grpc-status: 0")}},
        {"header status wins over trailers",
         dataFrame(config) + trailerFrame("grpc-status: 5"),
         {{"grpc-status", "16"}, {"grpc-message", "expired"}},
         {},
         ParserError::rpcFailed(16, "expired")},
        {"header OK, trailer fails",
         dataFrame(config) + trailerFrame("grpc-status: 5\r\ngrpc-message: quota%20exceeded"),
         {{"grpc-status", "0"}},
         {},
         ParserError::rpcFailed(5, "quota exceeded")},
        {"header status that is not a number", dataFrame(config), {{"grpc-status", "abc"}}, {config}},
    };
    for (const Case& c : cases) {
        // Declared outside the call so that it stays empty when replyPayloads() throws, which is
        // what the error rows expect.
        std::vector<std::string> payloads;
        const auto thrown = thrownBy([&] { payloads = Parser::replyPayloads(c.body, c.headers); });
        EXPECT_EQ(thrown.parser, c.error) << c.name;
        EXPECT_EQ(payloads, c.payloads) << c.name;
    }
}

TEST(GrokBillingParserReplyTest, TheFirstPayloadThatParsesWinsElseTheLastError) {
    const std::string good = creditsPayload(10, kNowUnix + kDay);
    const std::string other = creditsPayload(20, kNowUnix + kDay);
    // Zero bytes are a valid message without a config, so the decoder accepts them and the parser
    // refuses them with parseFailed.
    const std::string noConfig = "";
    // Key 0x0A and length 5 with nothing behind them, so the decoder itself throws. Together with
    // noConfig this gives one payload for each kind of error.
    const std::string garbage = "\x0A\x05"s;

    // parseReply() hands over just the payload, so the lambda supplies the time.
    const auto parse = [](std::string_view payload) { return Parser::parseCreditsConfig(payload, kNow); };
    // The broken first frame is passed over and the good one gives 10. The 20 behind it shows that
    // parsing stops at the first success.
    EXPECT_EQ(Parser::parseReply(dataFrame(garbage) + dataFrame(good) + dataFrame(other), {}, parse).usedPercent, 10);

    // Every payload fails: the last one's error, here the parser's own.
    auto thrown = thrownBy([&] { Parser::parseReply(dataFrame(garbage) + dataFrame(noConfig), {}, parse); });
    EXPECT_EQ(thrown.parser, ParserError::parseFailed());
    // ... and here the decoder's, unchanged.
    thrown = thrownBy([&] { Parser::parseReply(dataFrame(noConfig) + dataFrame(garbage), {}, parse); });
    EXPECT_TRUE(thrown.decoder);
    // A body of only an OK trailer reaches the payload parser whole, which rejects it.
    thrown = thrownBy([&] { Parser::parseReply(trailerFrame("grpc-status: 0"), {}, parse); });
    EXPECT_TRUE(thrown.decoder);
    // The body begins 80 00, a varint of 0 and so a key with field number 0. The credits path lets
    // the decoder's error through for it, while the resets scanner reports the parser's own.
    thrown = thrownBy([&] { Parser::parseRemainingResets(trailerFrame("grpc-status: 0"), {}, kNow); });
    EXPECT_EQ(thrown.parser, ParserError::parseFailed());
}

// --- credits ---

TEST(GrokBillingParserCreditsTest, PercentagesAreCheckedAndEmptyConfigsRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const std::int64_t ahead = kNowUnix + kDay;
    // A percentage of 0 is believed only if something else in the config is present. This one and
    // the next two each add a single such thing, with default contents, to show that presence
    // alone is enough.
    GrokCreditsConfig zeroWithBreakdown;
    zeroWithBreakdown.breakdown.emplace_back();
    GrokCreditsConfig zeroWithPeriodStartZero;
    zeroWithPeriodStartZero.setPeriodStart({});
    GrokCreditsConfig zeroWithUsagePeriod;
    zeroWithUsagePeriod.setUsagePeriod({});
    GrokCreditsConfig negativeZero;
    // Negative zero is written to the wire, so the config is not empty as bytes. It is still
    // refused, because the percentage is compared as a number.
    negativeZero.creditUsagePercent = -0.0f;

    struct Case {
        const char* name;
        std::string payload;
        std::optional<Parser::Snapshot> snapshot;  // nothing: parseFailed
    };
    // Both ends of 0 to 100 are allowed, and values outside are refused, not clamped. A period
    // start of seconds 0 makes the zero credible but is no reset candidate, so that snapshot has
    // no reset date.
    const Case cases[] = {
        {"42.5 with a period end", creditsPayload(42.5f, ahead), Parser::Snapshot{42.5, Date::fromUnix(ahead)}},
        {"exactly 100", creditsPayload(100, ahead), Parser::Snapshot{100, Date::fromUnix(ahead)}},
        {"exactly 0 with a period", creditsPayload(0, ahead), Parser::Snapshot{0, Date::fromUnix(ahead)}},
        {"100.5", creditsPayload(100.5f, ahead), std::nullopt},
        {"below 0", creditsPayload(-0.5f, ahead), std::nullopt},
        {"NaN", creditsPayload(nan, ahead), std::nullopt},
        {"infinity", creditsPayload(infinity, ahead), std::nullopt},
        {"no config", "", std::nullopt},
        {"0 and nothing else", responseBytes(GrokCreditsConfig()), std::nullopt},
        {"0 with one breakdown entry", responseBytes(zeroWithBreakdown), Parser::Snapshot{0, std::nullopt}},
        {"0 with a period start of seconds 0", responseBytes(zeroWithPeriodStartZero),
         Parser::Snapshot{0, std::nullopt}},
        {"0 with an empty usage period", responseBytes(zeroWithUsagePeriod), Parser::Snapshot{0, std::nullopt}},
        {"negative zero and nothing else", responseBytes(negativeZero), std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<Parser::Snapshot> snapshot;
        const auto thrown = thrownBy([&] { snapshot = Parser::parseCreditsConfig(c.payload, kNow); });
        EXPECT_EQ(snapshot, c.snapshot) << c.name;
        if (!c.snapshot) {
            // The failing rows must give the parser's own error. A decoder error would leave
            // thrown.parser empty and fail here.
            EXPECT_EQ(thrown.parser, ParserError::parseFailed()) << c.name;
        }
    }
    // The length 9 has no bytes behind it. The decoder's error comes out as it is and is not
    // turned into parseFailed.
    EXPECT_TRUE(thrownBy([] { Parser::parseCreditsConfig("\x0A\x09"s, kNow); }).decoder);
}

TEST(GrokBillingParserCreditsTest, TheResetIsTheEarliestFutureBoundElseTheLatestPastOne) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> periodStart, periodEnd, usageStart, usageEnd;
        std::optional<std::int64_t> reset;
    };
    const std::int64_t now = kNowUnix;
    // Bounds with seconds of 0 or less drop out first. In the usage period row the candidates are
    // 9 days ahead, 1 day ago and 2 days ahead; two lie in the future and the nearer, 2 days,
    // wins. Ahead means strictly later than now: an end exactly at now loses to a start 5 seconds
    // later, but it is still the answer when nothing lies in the future.
    const Case cases[] = {
        {"end a day ago, start a day ahead", now - kDay, now + kDay, {}, {}, now + kDay},
        {"both in the past: the later", now - 2 * kDay, now - kDay, {}, {}, now - kDay},
        {"end exactly now is not ahead", now - kDay, now, {}, {}, now},
        {"end exactly now loses to a future start", now + 5, now, {}, {}, now + 5},
        {"period end of seconds 0 is no candidate", {}, 0, {}, {}, std::nullopt},
        {"negative seconds are no candidate", -5, {}, {}, {}, std::nullopt},
        {"the usage period counts too", {}, now + 9 * kDay, now - kDay, now + 2 * kDay, now + 2 * kDay},
        {"a usage period start alone", {}, {}, now - 3, {}, now - 3},
        {"no bounds", {}, {}, {}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        GrokCreditsConfig config;
        // Any percentage above 0 will do. With 0, the row without bounds would be refused as an
        // empty config before its reset could be checked.
        config.creditUsagePercent = 5;
        // The mutable accessors make a field present, so they are called only for bounds the row
        // sets.
        if (c.periodStart) config.mutablePeriodStart().seconds = *c.periodStart;
        if (c.periodEnd) config.mutablePeriodEnd().seconds = *c.periodEnd;
        if (c.usageStart) config.mutableUsagePeriod().mutableStart().seconds = *c.usageStart;
        if (c.usageEnd) config.mutableUsagePeriod().mutableEnd().seconds = *c.usageEnd;
        const auto snapshot = Parser::parseCreditsConfig(responseBytes(config), kNow);
        EXPECT_EQ(snapshot.resetsAt,
                  c.reset ? std::optional(Date::fromUnix(static_cast<double>(*c.reset))) : std::nullopt)
            << c.name;
    }
    // Nanos are ignored.
    GrokCreditsConfig config;
    config.creditUsagePercent = 5;
    config.setPeriodEnd(GrokProtoTimestamp{.seconds = kNowUnix + 10, .nanos = 900'000'000});
    EXPECT_EQ(Parser::parseCreditsConfig(responseBytes(config), kNow).resetsAt, Date::fromUnix(kNowUnix + 10));
}

// --- remaining resets ---

TEST(GrokBillingParserResetsTest, ActiveTokensAreKeptInReplyOrder) {
    const std::int64_t now = kNowUnix;
    // A token is active from its start, inclusive, up to its expiry, exclusive: "starts now" stays
    // and "expires now" goes. A missing bound does not limit it. "plain" appears twice on purpose,
    // since equal tokens are neither merged nor sorted.
    const std::string payload = resetsPayload({
        resetTokenMessage("plain"),
        resetTokenMessage("started", now - 10, now + 10),
        resetTokenMessage("starts now", now, {}),
        resetTokenMessage("not yet", now + 1, {}),
        resetTokenMessage("expires now", {}, now),
        resetTokenMessage("expired", now - 20, now - 10),
        resetTokenMessage("plain"),
    });
    const auto tokens = Parser::parseRemainingResets(dataFrame(payload) + trailerFrame("grpc-status: 0"), {}, kNow);
    const std::vector<Parser::ResetToken> expected = {
        {"plain", std::nullopt, std::nullopt},
        {"started", Date::fromUnix(now - 10), Date::fromUnix(now + 10)},
        {"starts now", Date::fromUnix(now), std::nullopt},
        {"plain", std::nullopt, std::nullopt},
    };
    EXPECT_EQ(tokens, expected);
}

TEST(GrokBillingParserResetsTest, TheFieldScannerSkipsWhatItMayAndRefusesTheRest) {
    // Builds field 3 with eight value bytes and field 4 with four. The scanner has to step over
    // exactly these widths to land on the next key.
    ProtobufWriter fixed;
    fixed.writeKey(3, ProtobufWireType::fixed64);
    fixed.writeRaw("12345678");
    fixed.writeKey(4, ProtobufWireType::fixed32);
    fixed.writeRaw("1234");
    const std::string fixedFields = fixed.take();
    const std::string token = resetTokenMessage("t");

    struct Case {
        const char* name;
        std::string payload;
        std::optional<std::vector<std::string>> ids;  // nothing: parseFailed
    };
    // 0x52 is field 10 with a length (10 * 8 + 2) and 0x50 the same number as a varint, which is
    // skipped. 1B 1C is an empty, correctly closed group; the message decoder would keep it as
    // unknown, but this scanner refuses groups altogether. An unusable id costs just its own
    // token, whereas broken wire data fails the whole payload. The ten-byte varint ending in 01 is
    // the largest 64-bit value and is accepted, in a field that is then ignored.
    const Case cases[] = {
        {"empty payload", "", std::vector<std::string>{}},
        {"fixed-width fields around and inside tokens",
         fixedFields + resetsPayload({fixedFields + token}) + fixedFields, std::vector<std::string>{"t"}},
        {"field 10 as a varint is ignored", "\x50\x01"s + resetsPayload({token}), std::vector<std::string>{"t"}},
        {"a token without an id is skipped", resetsPayload({"", resetTokenMessage("", 1, 2), token}),
         std::vector<std::string>{"t"}},
        {"an id that is not UTF-8 is skipped", resetsPayload({field(10, "\xC3"s), token}),
         std::vector<std::string>{"t"}},
        {"the last id wins", resetsPayload({field(10, "first") + field(10, "second")}),
         std::vector<std::string>{"second"}},
        {"a group fails the payload", resetsPayload({token}) + "\x1B\x1C"s, std::nullopt},
        {"a group inside a token fails it", resetsPayload({token + "\x1B\x1C"s}), std::nullopt},
        {"a bad timestamp fails the payload", resetsPayload({token + field(20, "\x0F"s)}), std::nullopt},
        {"key below 8", "\x02\x00"s, std::nullopt},
        {"eleven-byte varint", "\x08\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01"s, std::nullopt},
        {"tenth varint byte of 2", "\x08\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x02"s, std::nullopt},
        {"tenth varint byte of 1", "\x08\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"s, std::vector<std::string>{}},
        {"varint cut short", "\x08"s, std::nullopt},
        {"length past the end", "\x52\x05t"s, std::nullopt},
        {"length near 2^64", "\x52\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"s, std::nullopt},
        {"fixed64 cut short", "\x19\x01\x02"s, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<std::string> ids;
        const auto thrown = thrownBy([&] {
            // The parse finishes before the loop starts, so a throw leaves ids empty.
            for (const auto& t : Parser::parseRemainingResets(dataFrame(c.payload), {}, kNow)) ids.push_back(t.id);
        });
        if (c.ids) {
            // The streamed text is evaluated only when the check fails, which is when the optional
            // holds an error, so the dereference is valid.
            EXPECT_FALSE(thrown.parser) << c.name << ": " << thrown.parser->description();
            EXPECT_EQ(ids, *c.ids) << c.name;
        } else {
            EXPECT_EQ(thrown.parser, ParserError::parseFailed()) << c.name;
        }
        // Applies to the failing rows as well: this path reports bad bytes as parseFailed and lets
        // no decoder error out.
        EXPECT_FALSE(thrown.decoder) << c.name;
    }
}

TEST(GrokBillingParserResetsTest, TimestampsReadSecondsAndNanos) {
    struct Case {
        const char* name;
        std::string message;
        std::optional<double> unix;
    };
    // 10 85 80 80 80 10 is field 2 with the varint 5 + 16 * 2^28 = 2^32 + 5, whose low 32 bits are
    // 5. FF FF FF FF 0F is 2^32 - 1, which reads as -1 in 32 signed bits and counts as absent. In
    // the last row 0D is field 1 as fixed32, so its four bytes are skipped and 08 03 then gives 3
    // seconds.
    const Case cases[] = {
        {"half a second after 1970", timestampMessage(0, 500'000'000), 0.5},
        {"seconds and nanos", timestampMessage(100, 250'000'000), 100.25},
        {"zero is absent", timestampMessage(0, 0), std::nullopt},
        {"no fields is absent", "", std::nullopt},
        {"negative seconds alone are absent", timestampMessage(-5, 0), std::nullopt},
        {"the last field wins", timestampMessage(7, 0) + "\x08\x09"s, 9},
        {"nanos are the low 32 bits of the varint", "\x10\x85\x80\x80\x80\x10"s, 5e-9},  // 2^32 + 5
        {"nanos that read as negative are absent", "\x10\xFF\xFF\xFF\xFF\x0F"s, std::nullopt},
        {"fields of another wire type are ignored", "\x0D\x01\x02\x03\x04\x08\x03"s, 3},
    };
    for (const Case& c : cases) {
        // Field 30 is read back as expiresAt, so the timestamp under test arrives there.
        const std::string token = field(10, "t") + field(30, c.message);
        // The current time is set far before 1970. With kNow these expiries would lie in the past,
        // and the tokens would be dropped before their dates could be checked.
        const auto tokens = Parser::parseRemainingResets(dataFrame(resetsPayload({token})), {}, Date{-1e12});
        // Guards tokens[0] below, and ends the test at the first row without exactly one token.
        ASSERT_EQ(tokens.size(), 1u) << c.name;
        EXPECT_EQ(tokens[0].expiresAt, c.unix ? std::optional(Date::fromUnix(*c.unix)) : std::nullopt) << c.name;
    }
}

TEST(GrokBillingParserErrorTest, TheTextFormNamesCaseStatusAndMessage) {
    EXPECT_EQ(ParserError::rpcFailed(5, "quota exceeded").description(),
              "rpcFailed(status: 5, message: quota exceeded)");
    EXPECT_EQ(ParserError::emptyResponse().description(), "emptyResponse");
    // For a case that carries no text of its own, message() falls back to the case name.
    EXPECT_EQ(ParserError::parseFailed().message(), "parseFailed");
    // The message takes part in equality, so the tables above compare the decoded text and not
    // just the status.
    EXPECT_NE(ParserError::rpcFailed(5, "a"), ParserError::rpcFailed(5, "b"));
}

}  // namespace
}  // namespace tallimo
