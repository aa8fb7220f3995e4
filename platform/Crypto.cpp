/*
 * Hashing, random bytes, base64 and Ed25519 checks over byte strings, mostly on top of OpenSSL.
 * Failures are reported in three ways: hashing and random bytes throw, decoding returns no value,
 * and signature checking returns false. The functions keep no state of their own between calls.
 */
#include "platform/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "platform/UrlText.h"

namespace tallimo {

void initializeCrypto() { OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr); }


namespace {

const unsigned char* bytePointer(std::string_view bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

// Value of one base64 or base64url digit; -1 for anything else.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

}  // namespace

std::string sha256(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // A failure throws, so an empty or partial digest never reaches a caller.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

std::string hexLower(std::string_view bytes) { return hexEncoded(bytes, HexCase::lower); }

std::string secureRandomBytes(std::size_t count) {
    // The kernel's generator: OpenSSL's would first seed a generator of its own, a good part of
    // the start-up for the first id the app makes.
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what is already filled. A zero result throws too, as it would otherwise loop
    // forever.
    while (filled < count) {
        const ssize_t got = ::getrandom(bytes.data() + filled, count - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw std::runtime_error("The secure random source failed");
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

std::string base64Encode(std::string_view bytes) {
    // Each started group of 3 bytes takes 4 characters: 4 bytes give 4 * ((4 + 2) / 3) = 8.
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    if (!text.empty()) {
        // EVP_EncodeBlock takes an int length; encode in chunks that are multiples of 3 bytes.
        constexpr std::size_t chunk = 3 * (1 << 20);
        std::size_t in = 0;
        std::size_t out = 0;
        while (in < bytes.size()) {
            const std::size_t n = std::min(chunk, bytes.size() - in);
            // Only the last chunk can end in padding, so the pieces join into one valid text.
            // EVP_EncodeBlock also writes a closing NUL that its result does not count; after the
            // last chunk it lands on the string's own terminator.
            out += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data() + out),
                                                            bytePointer(bytes.substr(in)), static_cast<int>(n)));
            in += n;
        }
        text.resize(out);
    }
    return text;
}

// base64Decode reverses this, as it takes both alphabets and needs no padding.
std::string base64UrlEncode(std::string_view bytes) {
    std::string text = base64Encode(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return text;
}

std::optional<std::string> base64Decode(std::string_view text) {
    // Padding is optional, but when present it must complete the last group of four.
    std::size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    if (padding > 2) return std::nullopt;
    if (padding > 0 && text.size() % 4 != 0) return std::nullopt;
    const std::string_view digits = text.substr(0, text.size() - padding);
    // A single leftover digit holds 6 bits, too few for a byte; two or three leftover digits give
    // one or two bytes.
    if (digits.size() % 4 == 1) return std::nullopt;

    std::string bytes;
    bytes.reserve(digits.size() / 4 * 3 + 2);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : digits) {
        const int value = base64Value(c);
        if (value < 0) return std::nullopt;
        // "TWE" has the values 19, 22 and 4. After two digits the buffer is 1238 with 12 bits, and
        // 1238 >> 4 gives 77, 'M'. The third digit makes 10 bits and yields 97, 'a'; the last 2
        // bits are dropped. Older bits shifted out at the top were already written.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    return bytes;
}

bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
    // False covers wrong sizes and OpenSSL failures as well as a signature that does not match.
    if (publicKey.size() != 32 || signature.size() != 64) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytePointer(publicKey), publicKey.size()),
        &EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context) return false;
    // The digest stays null because Ed25519 does its own hashing; OpenSSL refuses one here.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // Compared with 1 because an error can come back negative, which would read as true.
    return EVP_DigestVerify(context.get(), bytePointer(signature), signature.size(), bytePointer(message),
                            message.size()) == 1;
}

// Five digest bytes make 10 hex digits, so "empty" cannot be mistaken for a real fingerprint.
// Equal fingerprints suggest the same token but do not prove it.
std::string tokenFingerprint(std::string_view token) {
    if (token.empty()) return "empty";
    return hexLower(sha256(token).substr(0, 5));
}

}  // namespace tallimo
