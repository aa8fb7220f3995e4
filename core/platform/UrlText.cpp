/*
 * Converts bytes to hexadecimal or percent-escaped text and back. Both encoders write their digits
 * through hexDigit(), and both decoders read escapes through escapeAt(), so they agree on what
 * counts as one. Everything works on single bytes without shared state, so a multi-byte UTF-8
 * character becomes several escapes.
 */
#include "core/platform/UrlText.h"

namespace tallimo {

namespace {

bool isUnreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// The byte of the escape at text[i] ("%XX"), or -1 when there is none there.
int escapeAt(std::string_view text, std::size_t i) {
    // Callers pass an i below text.size(), so the subtraction cannot wrap. Returning here keeps
    // the two reads below in range: a trailing "%4" leaves 2 characters and gives -1.
    if (text[i] != '%' || text.size() - i < 3) return -1;
    const int high = hexDigitValue(text[i + 1]);
    const int low = hexDigitValue(text[i + 2]);
    // "%2F" gives 2 * 16 + 15 = 47, the slash. Results stay within 0-255, so -1 is unambiguous.
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

}  // namespace

bool isHexDigit(char c) { return hexDigitValue(c) >= 0; }

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char hexDigit(unsigned value, HexCase letterCase) {
    static constexpr char kLower[] = "0123456789abcdef";
    static constexpr char kUpper[] = "0123456789ABCDEF";
    // The mask lets callers pass a whole byte to get its low digit: 0xE9 gives 9.
    return (letterCase == HexCase::upper ? kUpper : kLower)[value & 0x0F];
}

std::string hexEncoded(std::string_view bytes, HexCase letterCase) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text.push_back(hexDigit(byte >> 4, letterCase));
        text.push_back(hexDigit(byte, letterCase));
    }
    return text;
}

std::string percentEncoded(std::string_view text, std::string_view alsoKept) {
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        // A NUL byte is escaped even if alsoKept contains one.
        if (isUnreserved(c) || (c != '\0' && alsoKept.find(c) != std::string_view::npos)) {
            encoded.push_back(c);
        } else {
            const auto byte = static_cast<unsigned char>(c);
            encoded.push_back('%');
            encoded.push_back(hexDigit(byte >> 4, HexCase::upper));
            encoded.push_back(hexDigit(byte, HexCase::upper));
        }
    }
    return encoded;
}

std::string percentDecoded(std::string_view text, bool plusIsSpace) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (plusIsSpace && text[i] == '+') {
            decoded.push_back(' ');
        } else if (const int byte = escapeAt(text, i); byte >= 0) {
            decoded.push_back(static_cast<char>(byte));
            // The loop's own increment skips the third character. Decoded bytes are not scanned
            // again, so "%2541" becomes "%41".
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

std::optional<std::string> strictPercentDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        const int byte = escapeAt(text, i);
        // One broken escape discards everything decoded so far; empty input still yields an empty
        // string.
        if (byte < 0) return std::nullopt;
        decoded.push_back(static_cast<char>(byte));
        i += 2;
    }
    return decoded;
}

}  // namespace tallimo
