/*
 * Checks how the billing messages turn into protobuf bytes and back, and how they compare, hash
 * and describe themselves. stamp() and fullConfig() build message values, while fieldBytes() and
 * ProtobufWriter lay down raw bytes for input such as unknown fields, repeated singular fields and
 * deep groups. The usual path is value, serialized(), decode(), then a comparison with the
 * starting value. The error tests feed hand-made bytes to decode() and look at the kind of
 * ProtobufDecodingError. The tests share no state, so they can run in any order.
 */
#include "core/services/providers/grok/GrokBillingMessages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace tallimo {
namespace {

using namespace std::string_literals;
using Wire = ProtobufWireType;

GrokProtoTimestamp stamp(std::int64_t seconds, std::int32_t nanos = 0) {
    GrokProtoTimestamp value;
    value.seconds = seconds;
    value.nanos = nanos;
    return value;
}

// A configuration with every field of the schema set.
GrokCreditsConfig fullConfig() {
    GrokCreditsConfig config;
    config.creditUsagePercent = 42.5f;
    config.setPeriodStart(stamp(1'700'000'000, 250));
    config.setPeriodEnd(stamp(1'702'592'000));
    GrokCreditBreakdown entry;
    entry.kind = 3;
    entry.value = 12.25f;
    config.breakdown.push_back(entry);
    // push_back stored a copy, so the same local can be refilled for the second entry. The
    // negative kind puts a sign-extended varint into the round trip.
    entry.kind = -1;
    entry.value = 0.5f;
    config.breakdown.push_back(entry);
    config.mutableUsagePeriod().kind = 2;
    config.mutableUsagePeriod().setStart(stamp(1'700'000'000));
    config.mutableUsagePeriod().setEnd(stamp(1'700'604'800, -5));
    return config;
}

// Writes a key followed by the value exactly as given. No length is added, so a caller using
// lengthDelimited must put the length byte into the value, as "\x02hi" does. For startGroup the
// value is the group's contents, and the caller appends the matching endGroup.
std::string fieldBytes(std::uint32_t number, Wire wire, std::string_view value) {
    ProtobufWriter writer;
    writer.writeKey(number, wire);
    writer.writeRaw(value);
    return writer.take();
}

TEST(GrokBillingMessagesTest, ZeroBytesDecodeToADefaultResponseWithoutConfig) {
    const auto response = GrokCreditsConfigResponse::decode("");
    EXPECT_FALSE(response.hasConfig());
    EXPECT_EQ(response, GrokCreditsConfigResponse());
    // Reading the absent field gives a default message without making it present.
    EXPECT_EQ(response.config(), GrokCreditsConfig());
    EXPECT_FALSE(response.hasConfig());
    EXPECT_EQ(response.serialized(), "");
}

TEST(GrokBillingMessagesTest, EncodesKnownFieldsInNumberOrderAndDecodesThemBack) {
    GrokCreditsConfigResponse response;
    response.setConfig(fullConfig());

    const std::string bytes = response.serialized();
    const auto decoded = GrokCreditsConfigResponse::decode(bytes);
    EXPECT_EQ(decoded, response);
    EXPECT_EQ(decoded.hashValue(), response.hashValue());
    EXPECT_EQ(decoded.config().usagePeriod().end().nanos, -5);
    EXPECT_EQ(decoded.config().breakdown.at(1).kind, -1);

    // Field keys of the config in the order written: 1 (fixed32), 4, 5, 7, 7, 8 (length-delimited).
    ProtobufReader outer(bytes);
    ASSERT_EQ(outer.readKey().number, 1u);
    // The inner reader sees only the config's bytes, so its atEnd() marks the end of the message
    // and not of the whole response.
    ProtobufReader config(outer.readLengthDelimited());
    EXPECT_TRUE(outer.atEnd());
    std::vector<std::uint32_t> numbers;
    while (!config.atEnd()) {
        const ProtobufFieldKey key = config.readKey();
        numbers.push_back(key.number);
        // Steps over the value so that the next readKey() starts on a key. Without it, value bytes
        // would be read as keys.
        config.skipValue(key, 1);
    }
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 4, 5, 7, 7, 8}));
}

TEST(GrokBillingMessagesTest, UnknownFieldsAreKeptWrittenLastAndCompared) {
    GrokCreditsConfig plain = fullConfig();
    // Number 6 is not in the schema. The bytes are 30 07: key 6 * 8 + 0 = 0x30, then the varint 7.
    const std::string field6 = fieldBytes(6, Wire::varint, "\x07");
    // Field 6 arrives between 5 and 7: it is kept, and written again after field 8.
    const std::string bytes = plain.serialized();
    const std::string withField6 = field6 + bytes;
    const auto decoded = GrokCreditsConfig::decode(withField6);
    EXPECT_EQ(decoded.unknownFields, field6);
    // Field 6 stood first in the input and stands last in the output, so a round trip may move
    // unknown bytes while the known part stays identical.
    EXPECT_EQ(decoded.serialized(), bytes + field6);
    EXPECT_NE(decoded, plain);
    plain.unknownFields = field6;
    EXPECT_EQ(decoded, plain);

    // A known number that arrives with another wire type is not the field: it is kept as unknown.
    const std::string wrongWire = fieldBytes(1, Wire::varint, "\x2A");
    // The input is 08 2A, field 1 as a varint. The schema's field 1 is a fixed32 float, so the
    // percentage keeps its default and the two bytes land in unknownFields.
    const auto odd = GrokCreditsConfig::decode(wrongWire);
    EXPECT_EQ(odd.creditUsagePercent, 0);
    EXPECT_EQ(odd.unknownFields, wrongWire);

    // Unknown fields of every wire type, a nested group included, keep their exact bytes.
    const std::string group =
        fieldBytes(9, Wire::startGroup, fieldBytes(1, Wire::fixed64, "12345678")) + fieldBytes(9, Wire::endGroup, "");
    // The numbers 2, 3 and 9 are unused by the schema. They appear here as 3, 2, 9, so the check
    // below also shows that arrival order is kept and not sorted.
    const std::string unknown =
        fieldBytes(3, Wire::fixed32, "abcd") + fieldBytes(2, Wire::lengthDelimited, "\x02hi") + group;
    EXPECT_EQ(GrokCreditsConfig::decode(unknown).unknownFields, unknown);
}

// Presence is tracked apart from content: a timestamp whose fields are both zero encodes to no
// bytes, yet its key and length 0 are still written, and a config holding it differs from an empty
// one.
TEST(GrokBillingMessagesTest, APresentEmptyTimestampIsKeptAndWritten) {
    GrokCreditsConfig config;
    config.setPeriodStart(stamp(0, 0));
    EXPECT_TRUE(config.hasPeriodStart());
    EXPECT_FALSE(config.hasPeriodEnd());
    EXPECT_EQ(config.serialized(), "\x22\x00"s);  // key of field 4, wire type 2, length 0

    // The s suffix keeps the zero byte. As a plain literal the text would end at that byte and the
    // length would be lost.
    const auto decoded = GrokCreditsConfig::decode("\x22\x00"s);
    EXPECT_TRUE(decoded.hasPeriodStart());
    EXPECT_EQ(decoded, config);
    EXPECT_NE(decoded, GrokCreditsConfig());

    config.clearPeriodStart();
    EXPECT_FALSE(config.hasPeriodStart());
    EXPECT_EQ(config, GrokCreditsConfig());
}

TEST(GrokBillingMessagesTest, FloatsComparePresenceFreeAndNumerically) {
    GrokCreditsConfig zero;
    GrokCreditsConfig negativeZero;
    negativeZero.creditUsagePercent = -0.0f;
    EXPECT_EQ(zero.serialized(), "");
    // The key is 1 * 8 + 5 = 0x0D. The fixed32 is little-endian, so the sign bit of 0x80000000
    // sits in the last byte.
    EXPECT_EQ(negativeZero.serialized(), "\x0D\x00\x00\x00\x80"s);  // negative zero is written
    EXPECT_EQ(zero, negativeZero);
    // Equal values must hash alike, so the hash cannot be taken from the raw float bits or the
    // serialized bytes, which differ here.
    EXPECT_EQ(zero.hashValue(), negativeZero.hashValue());
    // signbit is needed because -0.0f == 0.0f holds and would hide a lost sign.
    EXPECT_TRUE(std::signbit(GrokCreditsConfig::decode(negativeZero.serialized()).creditUsagePercent));

    GrokCreditsConfig nan;
    nan.creditUsagePercent = std::numeric_limits<float>::quiet_NaN();
    // Equality follows float rules, so a config with a NaN percentage is unequal even to itself
    // and cannot be found again by equality.
    EXPECT_NE(nan, nan);
    EXPECT_TRUE(std::isnan(GrokCreditsConfig::decode(nan.serialized()).creditUsagePercent));
}

TEST(GrokBillingMessagesTest, RepeatedEntriesKeepArrivalOrderAndRepeatedSingularsMerge) {
    GrokCreditBreakdown first;
    first.kind = 1;
    GrokCreditBreakdown second;
    second.kind = 2;
    GrokProtoTimestamp endSeconds = stamp(100);
    // Zero seconds are left out of the encoding, so merging this message after endSeconds sets
    // nanos to 7 and leaves seconds at 100.
    GrokProtoTimestamp endNanos = stamp(0, 7);
    GrokProtoTimestamp start = stamp(50);

    // The fields are written by hand in the order 7, 5, 4, 7, 5, 1, 1, because serialized() puts
    // fields in number order and writes a singular field once.
    ProtobufWriter writer;
    writer.writeLengthDelimited(7, first.serialized());
    writer.writeLengthDelimited(5, endSeconds.serialized());
    writer.writeLengthDelimited(4, start.serialized());
    writer.writeLengthDelimited(7, second.serialized());
    writer.writeLengthDelimited(5, endNanos.serialized());
    writer.writeKey(1, Wire::fixed32);
    writer.writeFixed32(0x3F800000);  // 1.0
    writer.writeKey(1, Wire::fixed32);
    writer.writeFixed32(0x40000000);  // 2.0: the last scalar wins

    const auto config = GrokCreditsConfig::decode(writer.bytes());
    // ASSERT stops the test here, since the next lines index both entries.
    ASSERT_EQ(config.breakdown.size(), 2u);
    EXPECT_EQ(config.breakdown[0].kind, 1);
    EXPECT_EQ(config.breakdown[1].kind, 2);
    EXPECT_EQ(config.periodEnd(), stamp(100, 7));
    EXPECT_EQ(config.periodStart(), start);
    EXPECT_EQ(config.creditUsagePercent, 2.0f);
}

TEST(GrokBillingMessagesTest, NestingBeyondOneHundredLevelsFails) {
    // The schema itself nests four levels; deeper input can only be unknown groups.
    const auto nestedGroups = [](int count) {
        std::string bytes;
        // All openings come before all closings, so count is the depth and not a number of
        // siblings. With count 2 the bytes are 7B 7B 7C 7C.
        for (int i = 0; i < count; ++i) bytes += fieldBytes(15, Wire::startGroup, "");
        for (int i = 0; i < count; ++i) bytes += fieldBytes(15, Wire::endGroup, "");
        return bytes;
    };
    // The response is level 1, so 99 groups reach level 100.
    EXPECT_NO_THROW(GrokCreditsConfigResponse::decode(nestedGroups(99)));
    try {
        GrokCreditsConfigResponse::decode(nestedGroups(100));
        ADD_FAILURE() << "decoded 101 levels";
    } catch (const ProtobufDecodingError& error) {
        EXPECT_EQ(error.kind(), ProtobufDecodingError::Case::messageDepthLimit);
    }

    // Inside the config (level 2) one group less fits.
    ProtobufWriter writer;
    // The config is level 2, so 99 groups would reach level 101, although the same bytes pass at
    // the top level.
    writer.writeLengthDelimited(1, nestedGroups(99));
    EXPECT_THROW(GrokCreditsConfigResponse::decode(writer.bytes()), ProtobufDecodingError);
}

TEST(GrokBillingMessagesTest, MalformedInputFailsWithTheDecodersError) {
    using Case = ProtobufDecodingError::Case;
    struct Example {
        const char* name;
        std::string bytes;
        Case expected;
    };
    // A key is number * 8 + wire type, so 0A opens the config and 1B starts a group numbered 3,
    // which 24 (4 * 8 + 4) cannot end. In 0A 05 0D the length promises five bytes and one follows.
    // Input that runs out is truncated, while bytes that can never be valid are malformed. Nine
    // varint bytes carry 63 bits, so a tenth may only add the value 1.
    const Example examples[] = {
        {"key cut inside its varint", "\x80"s, Case::truncated},
        {"length past the end", "\x0A\x05\x0D"s, Case::truncated},
        {"length near 2^64", "\x0A\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"s, Case::truncated},
        {"fixed32 cut short", "\x0A\x03\x0D\x00\x00"s, Case::truncated},
        {"nested timestamp cut short", "\x0A\x03\x22\x02\x08"s, Case::truncated},
        {"field number 0", "\x02\x00"s, Case::malformed},
        {"wire type 6", "\x0E"s, Case::malformed},
        {"wire type 7", "\x0F"s, Case::malformed},
        {"end group without start", "\x0C"s, Case::malformed},
        {"group ended by another number", "\x1B\x24"s, Case::malformed},
        {"group never ended", "\x1B\x08\x01"s, Case::truncated},
        {"eleven-byte varint", "\x08\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01"s, Case::malformed},
        {"tenth varint byte of 2", "\x10\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x02"s, Case::malformed},
        {"key beyond 32 bits", "\xF8\xFF\xFF\xFF\x7F\x00"s, Case::malformed},
    };
    for (const Example& example : examples) {
        try {
            GrokCreditsConfigResponse::decode(example.bytes);
            ADD_FAILURE() << example.name << ": decoded";
        } catch (const ProtobufDecodingError& error) {
            EXPECT_EQ(error.kind(), example.expected) << example.name;
        }
    }
    // The largest varint still fits: the tenth byte may carry bit 63.
    EXPECT_EQ(GrokProtoTimestamp::decode("\x08\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"s).seconds, -1);
}

TEST(GrokBillingMessagesTest, NegativeIntegersTravelSignExtended) {
    // nanos has 32 bits but is widened to 64 before encoding, so -1 takes ten bytes just like the
    // negative seconds.
    const GrokProtoTimestamp value = stamp(-2, -1);
    const std::string bytes = value.serialized();
    EXPECT_EQ(bytes.size(), 22u);  // two keys and two ten-byte varints
    EXPECT_EQ(GrokProtoTimestamp::decode(bytes), value);
}

TEST(GrokBillingMessagesTest, HashingAgreesWithEqualityAndDescriptionsNameTheTypeOnly) {
    GrokCreditsConfigResponse a;
    a.setConfig(fullConfig());
    GrokCreditsConfigResponse b = a;
    // The copies must be independent: if c or d shared its config with a, the edits below would
    // change a as well and the set would hold fewer than three values.
    GrokCreditsConfigResponse c = a;
    c.mutableConfig().breakdown.pop_back();
    GrokCreditsConfigResponse d = a;
    d.mutableConfig().mutableUsagePeriod().clearEnd();

    const std::unordered_set<GrokCreditsConfigResponse> set{a, b, c, d};
    // a and b collapse into one element, while c lacks a breakdown entry and d lacks the usage
    // period's end.
    EXPECT_EQ(set.size(), 3u);
    EXPECT_EQ(std::hash<GrokCreditsConfigResponse>{}(a), std::hash<GrokCreditsConfigResponse>{}(b));

    // The messages are filled in, yet the text holds the type name alone, so billing values do not
    // reach logs through it.
    EXPECT_EQ(a.debugDescription(), "GrokCreditsConfigResponse");
    EXPECT_EQ(a.config().debugDescription(), "GrokCreditsConfig");
    EXPECT_EQ(a.config().periodStart().debugDescription(), "GrokProtoTimestamp");
    EXPECT_EQ(a.config().breakdown[0].debugDescription(), "GrokCreditBreakdown");
    EXPECT_EQ(a.config().usagePeriod().debugDescription(), "GrokUsagePeriod");
}

}  // namespace
}  // namespace tallimo
