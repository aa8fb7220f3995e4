/*
 * Pins down both forms of Uuid, the sixteen bytes and the hyphenated text. Random values are
 * checked for their fixed bits, parsing and printing are run as a round trip, near misses of the
 * text form must be refused, and equality, order and hash must follow the bytes. Each test makes
 * its own values, so no order between them matters.
 */
#include "core/platform/Uuid.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tallimo {
namespace {

TEST(UuidTest, RandomIdentifiersAreVersion4AndDistinct) {
    std::unordered_set<Uuid> seen;
    for (int i = 0; i < 100; ++i) {
        const Uuid id = Uuid::random();
        // The high half of byte 6 is the version, and the top two bits of byte 8 are the variant.
        // The mask 0xc0 leaves the other six bits free, so 0x80 to 0xbf all pass.
        EXPECT_EQ(id.bytes()[6] >> 4, 4);
        EXPECT_EQ(id.bytes()[8] & 0xc0, 0x80);
        // Index 14 follows eight digits, a hyphen, four digits and another hyphen, so it prints
        // the high half of byte 6.
        EXPECT_EQ(id.uuidString()[14], '4');
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(UuidTest, PrintsCanonicalUpperAndLowerCase) {
    const auto id = Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(id->lowercaseString(), "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    EXPECT_EQ(id->bytes()[0], 0xe6);
    EXPECT_EQ(id->bytes()[15], 0x5f);
    EXPECT_EQ(Uuid{}.uuidString(), "00000000-0000-0000-0000-000000000000");

    const Uuid random = Uuid::random();
    EXPECT_EQ(Uuid::parse(random.uuidString()), random);
    EXPECT_EQ(Uuid::parse(random.lowercaseString()), random);
}

TEST(UuidTest, ParseAcceptsOnlyTheCanonicalFormInAnyCase) {
    const auto expected = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(expected);
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", true},   {"e621E1f8-C36c-495a-93FC-0c247A3e6E5f", true}, {"", false},
        {"E621E1F8C36C495A93FC0C247A3E6E5F", false},       // no hyphens
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5", false},    // one digit short
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F0", false},  // one digit long
        {"E621E1F-8C36C-495A-93FC-0C247A3E6E5F", false},   // hyphen moved
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5G", false},   // not hex
        {"{E621E1F8-C36C-495A-93FC-0C247A3E6E5}", false},  // braces
        {" E621E1F8-C36C-495A-93FC-0C247A3E6E5", false},   // leading space
        {"E621E1F8+C36C-495A-93FC-0C247A3E6E5F", false},   // wrong separator
    };
    for (const auto& c : cases) {
        const auto parsed = Uuid::parse(c.text);
        EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
        // A failed EXPECT does not end the test, so an empty result must be kept from the
        // dereference below.
        if (c.valid && parsed) {
            EXPECT_EQ(*parsed, *expected) << c.text;
        }
    }
}

TEST(UuidTest, EqualIdentifiersHashAlikeAndOrderByBytes) {
    const auto a = Uuid::parse("00000000-0000-0000-0000-000000000001");
    const auto b = Uuid::parse("00000000-0000-0000-0000-000000000002");
    const auto upper = Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    const auto lower = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(a && b && upper && lower);
    EXPECT_LT(*a, *b);
    EXPECT_EQ(std::hash<Uuid>{}(*upper), std::hash<Uuid>{}(*lower));
    const std::unordered_set<Uuid> set{*a, *b, *upper, *lower};
    // The last two differ only in letter case and parse to the same bytes, so four insertions
    // leave three elements.
    EXPECT_EQ(set.size(), 3u);
}

}  // namespace
}  // namespace tallimo
