#include "core/services/providers/APIKeySyntax.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/platform/Text.h"

namespace tallimo {

bool isValidAPIKeySyntax(std::string_view key) {
    if (key.empty()) return false;
    // Invalid UTF-8 becomes U+FFFD, which is neither white space nor a line break.
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(key.data(), static_cast<int32_t>(key.size())));
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !characters) {
        // Without grapheme data every scalar counts as a character start: stricter, never looser.
        for (const char32_t scalar : utf8ToCodePoints(key)) {
            if (isWhitespaceOrNewline(scalar)) return false;
        }
        return true;
    }
    characters->setText(text);
    // Only the first scalar of each character decides, as the rule is stated per character.
    for (int32_t start = characters->first(); start != icu::BreakIterator::DONE && start < text.length();
         start = characters->next()) {
        if (isWhitespaceOrNewline(static_cast<char32_t>(text.char32At(start)))) return false;
    }
    return true;
}

bool containsWhitespaceOrControlCharacters(std::string_view text) {
    for (const char32_t scalar : utf8ToCodePoints(text)) {
        switch (u_charType(static_cast<UChar32>(scalar))) {
            case U_SPACE_SEPARATOR:
            case U_LINE_SEPARATOR:
            case U_PARAGRAPH_SEPARATOR:
            case U_CONTROL_CHAR:
            case U_FORMAT_CHAR:
                return true;
            default:
                break;
        }
    }
    return false;
}

}  // namespace tallimo
