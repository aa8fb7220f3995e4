/*
 * Prints 128-bit identifiers as text, parses them back, and makes and hashes them. Bytes are
 * written and read in storage order, two digits each, so parsing either printed letter case gives
 * back an equal identifier. Parsing checks only the layout and the digits, not the version and
 * variant bits that random() sets.
 */
#include "core/platform/Uuid.h"

#include <cstring>

#include "core/platform/Crypto.h"
#include "core/platform/UrlText.h"

namespace tallimo {

namespace {

// These index the 36-character text, while format() counts bytes: its hyphen before byte 6 follows
// 12 digits and one hyphen, so it lands at index 13.
constexpr bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

std::string format(const std::array<std::uint8_t, 16>& bytes, HexCase letterCase) {
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(hexDigit(bytes[i] >> 4, letterCase));
        text.push_back(hexDigit(bytes[i], letterCase));
    }
    return text;
}

}  // namespace

Uuid Uuid::random() {
    const std::string random = secureRandomBytes(16);
    Uuid id;
    std::memcpy(id.bytes_.data(), random.data(), id.bytes_.size());
    id.bytes_[6] = static_cast<std::uint8_t>((id.bytes_[6] & 0x0f) | 0x40);  // version 4
    id.bytes_[8] = static_cast<std::uint8_t>((id.bytes_[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return id;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Uuid id;
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        const int value = hexDigitValue(text[i]);
        if (value < 0) return std::nullopt;
        auto& byte = id.bytes_[nibble / 2];
        // The first digit of a pair overwrites the byte and the second is merged in: "E6" gives
        // 0xe0, then 0xe6.
        byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? value << 4 : byte | value);
        ++nibble;
    }
    return id;
}

std::string Uuid::uuidString() const { return format(bytes_, HexCase::upper); }

std::string Uuid::lowercaseString() const { return format(bytes_, HexCase::lower); }

}  // namespace tallimo

std::size_t std::hash<tallimo::Uuid>::operator()(const tallimo::Uuid& id) const noexcept {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    // The halves are read in the machine's byte order, so hash values may differ between
    // platforms.
    std::memcpy(&high, id.bytes().data(), 8);
    std::memcpy(&low, id.bytes().data() + 8, 8);
    // Random identifiers are already well mixed; the multiplier spreads the structured ones too.
    return static_cast<std::size_t>(high ^ (low * 0x9e3779b97f4a7c15ULL));
}
