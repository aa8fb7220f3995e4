#pragma once
// Hashing and signatures (OpenSSL, opened on first use), random bytes, base64, and wiping secrets.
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
/// Overwrites `size` bytes at `bytes` with zeros, in a way the compiler keeps.
void wipeSecret(char* bytes, std::size_t size);
/// Overwrites every byte `secret` holds, its spare room too, with zeros and empties it: the memory
/// it gives back then keeps no copy of the secret. Wipe before the last use ends: a string that
/// grows moves its bytes and gives back the old room unwiped.
template <class Traits, class Allocator>
void wipeSecret(std::basic_string<char, Traits, Allocator>& secret) {
    wipeSecret(secret.data(), secret.capacity());
    secret.clear();
}
/// The same for a secret that may be missing, which is then reset.
void wipeSecret(std::optional<std::string>& secret);
/// A short stand-in for a secret in log lines: "empty" for an empty string, else the first five
/// bytes of the SHA-256 of its UTF-8 bytes as ten lower-case hex digits.
std::string tokenFingerprint(std::string_view token);

}  // namespace tallimo
