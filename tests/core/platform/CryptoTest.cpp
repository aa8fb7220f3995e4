/*
 * Checks hashing, fingerprints, random bytes, Base64, Ed25519 and secret wiping against known
 * vectors and against properties such as round trips. Binary test data is built with an explicit
 * length where a literal alone would end at its first NUL byte. The wiping test uses an allocator
 * that copies each heap block just before it is freed, so the memory can be judged without reading
 * it after the free. That record outlives a single test body and has to be cleared before use.
 */
#include "core/platform/Crypto.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallimo {
namespace {

// Takes two digits per step, so "d75a" becomes the bytes 0xd7 and 0x5a. The i + 1 bound drops an
// odd last digit instead of reading past the end, and std::stoi throws when it finds no number in
// a pair.
std::string fromHex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

TEST(CryptoTest, Sha256MatchesKnownDigests) {
    EXPECT_EQ(hexLower(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexLower(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256("abc").size(), 32u);
    EXPECT_EQ(hexLower(sha256(std::string("a\0b", 3))), hexLower(sha256(std::string("a\0b", 3))));
    // The length argument keeps the NUL inside the input. A hash that stopped at it would see only
    // "a" and give the same digest here.
    EXPECT_NE(hexLower(sha256(std::string("a\0b", 3))), hexLower(sha256("a")));
}

TEST(CryptoTest, HexLowerWritesTwoDigitsPerByte) {
    // The data starts with a NUL, so the length 4 is needed. The byte 0x0f must keep its leading
    // zero.
    EXPECT_EQ(hexLower(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
    EXPECT_EQ(hexLower(""), "");
}

TEST(CryptoTest, TokenFingerprintIsTenHexDigitsOfTheDigest) {
    // Empty input gives a word of its own, not e3b0c44298, the start of the empty digest.
    EXPECT_EQ(tokenFingerprint(""), "empty");
    EXPECT_EQ(tokenFingerprint("abc"), "ba7816bf8f");
    EXPECT_EQ(tokenFingerprint("sk-live-secret").size(), 10u);
    EXPECT_EQ(tokenFingerprint("sk-live-secret").find("secret"), std::string::npos);
    EXPECT_NE(tokenFingerprint("token-a"), tokenFingerprint("token-b"));
}

TEST(CryptoTest, SecureRandomBytesHaveTheAskedSizeAndDiffer) {
    EXPECT_EQ(secureRandomBytes(0), "");
    const std::string a = secureRandomBytes(32);
    const std::string b = secureRandomBytes(32);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
}

TEST(CryptoTest, Base64EncodesTheRfc4648Vectors) {
    // Lengths 0 to 6 cover each remainder modulo three. One byte left over gives two digits and
    // "==": "f" is 01100110, split as 011001 and 100000, which are 25 (Z) and 32 (g).
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(plain), encoded) << plain;
        EXPECT_EQ(base64Decode(encoded), plain) << encoded;
    }
}

TEST(CryptoTest, Base64UrlUsesDashAndUnderscoreWithoutPadding) {
    // In groups of six bits these bytes are 62, 63, 62, 63, the two values whose digits differ
    // between the alphabets.
    const std::string bytes("\xfb\xff\xbf", 3);
    EXPECT_EQ(base64Encode(bytes), "+/+/");
    EXPECT_EQ(base64UrlEncode(bytes), "-_-_");
    EXPECT_EQ(base64UrlEncode(std::string("\xfb\xff", 2)), "-_8");
    EXPECT_EQ(base64UrlEncode("f"), "Zg");
    EXPECT_EQ(base64Decode("-_8"), std::string("\xfb\xff", 2));
}

TEST(CryptoTest, Base64DecodeToleratesBothAlphabetsAndMissingPadding) {
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"Zm9vYg==", "foob"},
        {"Zm9vYg", "foob"},
        {"Zm9vYmE", "fooba"},
        {"+/+/", std::string("\xfb\xff\xbf", 3)},
        {"-_-_", std::string("\xfb\xff\xbf", 3)},
        {"+_-/", std::string("\xfb\xff\xbf", 3)},
        {"", ""},
        {"Z", std::nullopt},  // a lone digit holds no byte
        {"Zm9vY", std::nullopt},
        {"Zg=", std::nullopt},  // padding that does not complete a group
        {"Zg===", std::nullopt},
        {"Z===", std::nullopt},
        {"Zm=9v", std::nullopt},      // padding inside
        {"Zm9v YmFy", std::nullopt},  // whitespace
        {"Zm9v\nYmFy", std::nullopt},
        {"Zm9v!", std::nullopt},
        {"====", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(base64Decode(c.text), c.bytes) << c.text;
}

TEST(CryptoTest, Base64RoundTripsEveryByteValue) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // 254, 255 and 256 leave the remainders 2, 0 and 1 modulo three, and only the last prefix
    // holds all 256 values.
    for (std::size_t length : {0u, 1u, 2u, 3u, 254u, 255u, 256u}) {
        const std::string bytes = all.substr(0, length);
        EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes) << length;
        EXPECT_EQ(base64Decode(base64UrlEncode(bytes)), bytes) << length;
        EXPECT_EQ(base64UrlEncode(bytes).find_first_of("+/="), std::string::npos) << length;
    }
}

// RFC 8032, section 7.1, test 1 (empty message).
TEST(CryptoTest, Ed25519VerifiesTheRfc8032VectorAndRejectsAlterations) {
    const std::string publicKey = fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const std::string signature = fromHex(
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
        "24655141438e7a100b");
    ASSERT_EQ(publicKey.size(), 32u);
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_TRUE(ed25519Verify(publicKey, "", signature));

    // One flipped bit leaves the lengths valid, so these refusals cannot come from a size check.
    std::string flippedSignature = signature;
    flippedSignature[10] = static_cast<char>(flippedSignature[10] ^ 0x01);
    std::string flippedKey = publicKey;
    flippedKey[0] = static_cast<char>(flippedKey[0] ^ 0x01);
    EXPECT_FALSE(ed25519Verify(publicKey, "x", signature));
    EXPECT_FALSE(ed25519Verify(publicKey, "", flippedSignature));
    EXPECT_FALSE(ed25519Verify(flippedKey, "", signature));
    EXPECT_FALSE(ed25519Verify(publicKey.substr(0, 31), "", signature));
    EXPECT_FALSE(ed25519Verify(publicKey, "", signature.substr(0, 63)));
    EXPECT_FALSE(ed25519Verify("", "", ""));
}

// What strings of WatchingAllocator gave back, as each block was when it was given back.
std::vector<std::string>& releasedBlocks() {
    static std::vector<std::string> blocks;
    return blocks;
}

template <class T>
struct WatchingAllocator {
    using value_type = T;
    WatchingAllocator() = default;
    template <class U>
    explicit WatchingAllocator(const WatchingAllocator<U>&) {}
    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* block, std::size_t count) {
        // The copy has to come before the deallocate, since reading the block later is undefined.
        // The count is the allocated room, not the string's length, so leftovers past the end show
        // too.
        releasedBlocks().emplace_back(reinterpret_cast<const char*>(block), count * sizeof(T));
        std::allocator<T>().deallocate(block, count);
    }
    bool operator==(const WatchingAllocator&) const = default;
};

bool allZero(std::string_view bytes) { return bytes.find_first_not_of('\0') == std::string_view::npos; }

// A wiped secret leaves no copy where it lay: a long one's room on the heap (looked at as the
// string gives it back), a short one's inside the string itself.
TEST(CryptoTest, AWipedSecretLeavesNoCopyInItsMemory) {
    using Watched = std::basic_string<char, std::char_traits<char>, WatchingAllocator<char>>;
    const std::string token = "sk-live-4f9c2a7e1b8d6350aa19e7c3d2b4f608";
    releasedBlocks().clear();
    {
        // At 40 characters the token is too long for the in-object buffer of the common standard
        // libraries, so it lies on the heap. Leaving the inner scope destroys the string, so its
        // block is in the record before the checks.
        Watched held(token.begin(), token.end());
        wipeSecret(held);
        EXPECT_TRUE(held.empty());
    }
    ASSERT_EQ(releasedBlocks().size(), 1u);
    EXPECT_TRUE(allZero(releasedBlocks()[0])) << releasedBlocks()[0];

    Watched pin("pin-1234");
    // Address and capacity are taken before the wipe, while they describe the buffer that holds
    // the secret. The string is still alive afterwards, so the buffer can be read directly.
    const char* room = pin.data();
    const std::size_t size = pin.capacity();
    wipeSecret(pin);
    EXPECT_TRUE(allZero(std::string_view(room, size)));

    std::optional<std::string> maybe = token;
    // The optional itself must end up empty, not hold a zeroed string, and wiping an empty one is
    // allowed.
    wipeSecret(maybe);
    EXPECT_FALSE(maybe.has_value());
    std::optional<std::string> none;
    wipeSecret(none);
    EXPECT_FALSE(none.has_value());
}

}  // namespace
}  // namespace tallimo
