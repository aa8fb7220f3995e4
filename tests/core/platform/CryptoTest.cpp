#include "core/platform/Crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace tallimo {
namespace {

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
    EXPECT_NE(hexLower(sha256(std::string("a\0b", 3))), hexLower(sha256("a")));
}

TEST(CryptoTest, HexLowerWritesTwoDigitsPerByte) {
    EXPECT_EQ(hexLower(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
    EXPECT_EQ(hexLower(""), "");
}

TEST(CryptoTest, TokenFingerprintIsTenHexDigitsOfTheDigest) {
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

// The keyring's key exchange refuses a peer key that would give the shared secret away (0, 1, the
// prime less one) or lies outside the group, and decrypts nothing before an exchange or with an IV
// or cipher of the wrong size. Decrypting the keyring's real answers is tested against it.
TEST(CryptoTest, SecretTransportRefusesKeysOutsideTheGroup) {
    const std::string prime = fromHex(
        "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
        "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
        "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF");
    std::string primeLessOne = prime;
    primeLessOne.back() = '\xfe';
    SecretTransport ours;
    const SecretTransport theirs;
    EXPECT_FALSE(ours.publicKey().empty());
    EXPECT_LE(ours.publicKey().size(), prime.size());
    EXPECT_NE(ours.publicKey(), theirs.publicKey());
    EXPECT_FALSE(ours.decrypt(std::string(16, 'i'), std::string(16, 'c')));
    for (const std::string& refused : {std::string(), std::string(1, '\0'), std::string(1, '\1'), primeLessOne, prime,
                                       std::string(prime.size() + 1, '\xff')}) {
        SecretTransport fresh;
        EXPECT_FALSE(fresh.agree(refused)) << refused.size();
    }
    ASSERT_TRUE(ours.agree(theirs.publicKey()));
    EXPECT_FALSE(ours.decrypt(std::string(15, 'i'), std::string(16, 'c')));
    EXPECT_FALSE(ours.decrypt(std::string(16, 'i'), std::string(15, 'c')));
    EXPECT_FALSE(ours.decrypt(std::string(16, 'i'), std::string()));
}

}  // namespace
}  // namespace tallimo
