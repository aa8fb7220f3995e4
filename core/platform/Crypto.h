#pragma once
// Hashing and signatures (OpenSSL, opened on first use), random bytes and base64.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tallimo {

/// Opens libcrypto and sets OpenSSL up (its configuration included), once; hashing does it on first
/// use otherwise. OpenSSL registers no exit handler of its own, so threads that outlive the exit
/// handlers may still hash.
void initializeCrypto();
/// The 32-byte SHA-256 digest of `bytes`.
std::string sha256(std::string_view bytes);
/// The same for bytes that come in pieces, so they need not be put together first.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(std::string_view bytes);
    /// The digest of everything added; call once.
    std::string finish();

private:
    void* context_ = nullptr;
};
/// Lower-case hexadecimal of `bytes`.
std::string hexLower(std::string_view bytes);
/// `count` bytes from the secure random source. Throws std::runtime_error when it fails.
std::string secureRandomBytes(std::size_t count);
/// Standard base64 with padding.
std::string base64Encode(std::string_view bytes);
/// base64url without padding (RFC 4648 §5).
std::string base64UrlEncode(std::string_view bytes);
/// Decodes standard base64 or base64url, padding optional; nothing on invalid input.
std::optional<std::string> base64Decode(std::string_view text);
/// Verifies an Ed25519 `signature` of `message` with a 32-byte raw `publicKey`.
bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature);
/// This end of the encrypted transfer the keyring's Secret Service offers
/// ("dh-ietf1024-sha256-aes128-cbc-pkcs7"): a Diffie-Hellman key pair in the 1024-bit group of
/// RFC 2409 (generator 2), and, once the service's public key is known, the AES-128 key HKDF-SHA256
/// draws from the shared secret (no salt, no info). Throws std::runtime_error when libcrypto fails.
class SecretTransport {
public:
    SecretTransport();
    /// This end's public key, big-endian.
    const std::string& publicKey() const { return publicKey_; }
    /// Takes the service's public key; false when it is not one of the group's.
    bool agree(std::string_view peerPublicKey);
    /// The plain bytes of `cipher` (AES-128-CBC, PKCS#7 padding) under `iv`; nothing when they do
    /// not decrypt, or before agree().
    std::optional<std::string> decrypt(std::string_view iv, std::string_view cipher) const;

private:
    std::string privateKey_;
    std::string publicKey_;
    std::string key_;
};
/// A short stand-in for a secret in log lines: "empty" for an empty string, else the first five
/// bytes of the SHA-256 of its UTF-8 bytes as ten lower-case hex digits.
std::string tokenFingerprint(std::string_view token);

}  // namespace tallimo
