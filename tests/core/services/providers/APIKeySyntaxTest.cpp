/*
 * Checks with one table which strings pass as an API key. A key must have at least one character
 * and hold no Unicode white space or line break at any position; script, punctuation and length do
 * not matter.
 */
#include "core/services/providers/APIKeySyntax.h"

#include <string>

#include <gtest/gtest.h>

namespace tallimo {
namespace {

struct KeyCase {
    const char* name;
    // A std::string rather than a literal pointer, so that a row can build its key at run time, as
    // the 100000-character one does.
    std::string key;
    bool valid;
};

TEST(APIKeySyntaxTest, RefusesEmptyKeysAndAnyWhiteSpaceOrLineBreakAnywhere) {
    // U+200B and U+FEFF look blank but lack the Unicode White_Space property, so they pass, while
    // U+00A0 and U+0085 have it and fail.
    const KeyCase cases[] = {
        {"empty", "", false},
        {"one character", "x", true},
        {"typical key", "sk-3f9a0c1e2b4d", true},
        {"space inside", "sk-3f9a 0c1e", false},
        {"leading space", " sk-3f9a", false},
        {"trailing space", "sk-3f9a ", false},
        {"tab", "sk-\t3f9a", false},
        {"no-break space", "sk-\u00A03f9a", false},
        {"em space", "sk-\u20033f9a", false},
        {"ideographic space", "sk-\u30003f9a", false},
        {"line feed", "sk-3f9a\n", false},
        {"carriage return and line feed (one character)", "sk-3f9a\r\n", false},
        {"vertical tab", "sk-\v3f9a", false},
        {"form feed", "sk-\f3f9a", false},
        {"next line", "sk-\u00853f9a", false},
        {"line separator", "sk-\u20283f9a", false},
        {"paragraph separator", "sk-\u20293f9a", false},
        {"zero-width space", "sk-\u200B3f9a", true},
        {"byte-order mark", "\uFEFFsk-3f9a", true},
        {"non-Latin letters", "\u043A\u043B\u044E\u0447\u5BC6\u94A5", true},
        {"punctuation and combining marks", "e\u0301~!@#$%^&*()_+={}[]|:;'<>,.?/", true},
        {"very long key", std::string(100000, 'k'), true},
    };
    for (const KeyCase& c : cases) {
        EXPECT_EQ(isValidAPIKeySyntax(c.key), c.valid) << c.name;
    }
}

}  // namespace
}  // namespace tallimo
