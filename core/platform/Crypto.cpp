/*
 * Hashes data, verifies signatures, draws random bytes, converts base64 and wipes secrets. Hashing
 * and verification reach OpenSSL through one table of function pointers, filled when libcrypto is
 * first opened; random bytes, base64 and wiping do without it. If the library cannot be used,
 * hashing throws with the reason while verification returns false.
 */
#include "core/platform/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <string.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "core/platform/SystemLibrary.h"
#include "core/platform/UrlText.h"

namespace tallimo {

namespace {

// libcrypto is opened on first use rather than when the program starts (a good part of the
// start-up), the way libcurl is. Only the functions we call are looked up.
struct CryptoLibrary {
    // decltype takes only the type from OpenSSL's header, so naming a function here does not make
    // the program link against libcrypto.
    decltype(&::OPENSSL_init_crypto) init = nullptr;
    decltype(&::EVP_Digest) digest = nullptr;
    decltype(&::EVP_sha256) sha256 = nullptr;
    decltype(&::EVP_PKEY_new_raw_public_key) newRawPublicKey = nullptr;
    decltype(&::EVP_PKEY_free) freeKey = nullptr;
    decltype(&::EVP_MD_CTX_new) newContext = nullptr;
    decltype(&::EVP_MD_CTX_free) freeContext = nullptr;
    decltype(&::EVP_DigestVerifyInit) verifyInit = nullptr;
    decltype(&::EVP_DigestVerify) verify = nullptr;
    decltype(&::EVP_DigestInit_ex) digestInit = nullptr;
    decltype(&::EVP_DigestUpdate) digestUpdate = nullptr;
    decltype(&::EVP_DigestFinal_ex) digestFinal = nullptr;

    static bool open(const char* soname, CryptoLibrary& into, std::string& error) {
        SystemLibrary library = SystemLibrary::open(soname);
        library.resolve("OPENSSL_init_crypto", into.init);
        library.resolve("EVP_Digest", into.digest);
        library.resolve("EVP_sha256", into.sha256);
        library.resolve("EVP_PKEY_new_raw_public_key", into.newRawPublicKey);
        library.resolve("EVP_PKEY_free", into.freeKey);
        library.resolve("EVP_MD_CTX_new", into.newContext);
        library.resolve("EVP_MD_CTX_free", into.freeContext);
        library.resolve("EVP_DigestVerifyInit", into.verifyInit);
        library.resolve("EVP_DigestVerify", into.verify);
        library.resolve("EVP_DigestInit_ex", into.digestInit);
        library.resolve("EVP_DigestUpdate", into.digestUpdate);
        library.resolve("EVP_DigestFinal_ex", into.digestFinal);
        // Checked once after all the lookups. The init pointer is called only if no error was
        // reported, since it could otherwise be null.
        error = library.error();
        // No clean-up at exit: OpenSSL's exit handler, registered whenever it is first set up, could
        // run before a thread that still hashes (the background writer) has ended.
        if (error.empty() && into.init(OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) {
            error = "OpenSSL could not be set up";
        }
        return error.empty();
    }
};

// The soname of the OpenSSL we build against.
const LoadedLibrary<CryptoLibrary>& crypto() { return loadedOnce<CryptoLibrary>("libcrypto.so.3"); }

// The gate for code that may be the first to need the library: `what` names the operation in the
// message, as in "SHA-256 failed: " followed by the loading error.
const CryptoLibrary& cryptoOrThrow(const char* what) {
    if (!crypto().ok) throw std::runtime_error(std::string(what) + " failed: " + crypto().error);
    return crypto().functions;
}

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

// The outcome is dropped here; a failed load shows up at the first hash or verification instead.
void initializeCrypto() { (void)crypto(); }

std::string sha256(std::string_view bytes) {
    const CryptoLibrary& library = cryptoOrThrow("SHA-256");
    // Sized for the largest digest OpenSSL can produce; `length` reports how many bytes were
    // really written, and only those are returned.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (library.digest(bytes.data(), bytes.size(), digest.data(), &length, library.sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

Sha256::Sha256() {
    const CryptoLibrary& library = cryptoOrThrow("SHA-256");
    context_ = library.newContext();
    if (!context_ || library.digestInit(static_cast<EVP_MD_CTX*>(context_), library.sha256(), nullptr) != 1) {
        // A constructor that throws gets no destructor call, so the context must be freed here.
        if (context_) library.freeContext(static_cast<EVP_MD_CTX*>(context_));
        throw std::runtime_error("SHA-256 failed");
    }
}

// Needs no check of the library: an object exists only if its constructor found the library
// usable.
Sha256::~Sha256() { crypto().functions.freeContext(static_cast<EVP_MD_CTX*>(context_)); }

void Sha256::add(std::string_view bytes) {
    if (crypto().functions.digestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("SHA-256 failed");
}

std::string Sha256::finish() {
    // Finalising ends the context's computation, so bytes cannot be added afterwards.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (crypto().functions.digestFinal(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length) != 1)
        throw std::runtime_error("SHA-256 failed");
    return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

std::string hexLower(std::string_view bytes) { return hexEncoded(bytes, HexCase::lower); }

std::string secureRandomBytes(std::size_t count) {
    // The kernel's generator: OpenSSL's would first seed a generator of its own, a good part of
    // the start-up for the first id the app makes.
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked for, or be interrupted by a signal, so the loop
    // goes on from `filled` until the string is full. A count of zero makes no call and gives an
    // empty string.
    while (filled < count) {
        const ssize_t got = ::getrandom(bytes.data() + filled, count - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw std::runtime_error("The secure random source failed");
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

std::string base64Encode(std::string_view bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Four digits for each group of three bytes, rounded up: 4 bytes need 4 * (6 / 3) = 8
    // characters.
    text.reserve(4 * ((bytes.size() + 2) / 3));
    std::size_t in = 0;
    for (; in + 3 <= bytes.size(); in += 3) {
        // The casts through unsigned char matter: a negative char would be sign-extended and set
        // the bits of its neighbours.
        const std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[in])) << 16 |
                                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[in + 1])) << 8 |
                                    static_cast<unsigned char>(bytes[in + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) text.push_back(kDigits[(group >> shift) & 0x3f]);
    }
    // One or two bytes are left over. The single byte "M" (0x4d) is shifted to the top of the
    // group, giving the digits 19 and 16, so the text is "TQ==". Two bytes fill three digits and
    // need one '='.
    if (const std::size_t rest = bytes.size() - in; rest > 0) {
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[in])) << 16;
        if (rest == 2) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[in + 1])) << 8;
        text.push_back(kDigits[(group >> 18) & 0x3f]);
        text.push_back(kDigits[(group >> 12) & 0x3f]);
        text.push_back(rest == 2 ? kDigits[(group >> 6) & 0x3f] : '=');
        text.push_back('=');
    }
    return text;
}

// Drops the padding and swaps the two digits that have a special meaning in URLs. base64Decode
// accepts the result as it is.
std::string base64UrlEncode(std::string_view bytes) {
    std::string text = base64Encode(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return text;
}

std::optional<std::string> base64Decode(std::string_view text) {
    // Padding is optional, but when present it must complete the last group of four.
    std::size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    if (padding > 2) return std::nullopt;
    // "TQ==" and "TQ" pass, while "TQ=" is refused here.
    if (padding > 0 && text.size() % 4 != 0) return std::nullopt;
    const std::string_view digits = text.substr(0, text.size() - padding);
    // A single digit left over carries 6 bits, too few for a byte.
    if (digits.size() % 4 == 1) return std::nullopt;

    std::string bytes;
    bytes.reserve(digits.size() / 4 * 3 + 2);
    // `bits` counts the low bits of `buffer` not yet written out. For "TQ" the digits 19 and 16
    // make 1232 with 12 bits; shifting right by 4 yields 77, which is "M", and the last 4 bits are
    // dropped. Older bits shifted out at the top have already been written.
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : digits) {
        const int value = base64Value(c);
        // Also refuses an '=' before the final padding, as well as spaces and line breaks.
        if (value < 0) return std::nullopt;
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
    // The sizes are checked first, so a malformed key or signature is simply a failed verification
    // and does not load the library.
    if (publicKey.size() != 32 || signature.size() != 64 || !crypto().ok) return false;
    const CryptoLibrary& library = crypto().functions;
    std::unique_ptr<EVP_PKEY, decltype(library.freeKey)> key(
        library.newRawPublicKey(EVP_PKEY_ED25519, nullptr, bytePointer(publicKey), publicKey.size()), library.freeKey);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(library.freeContext)> context(library.newContext(), library.freeContext);
    if (!context) return false;
    // The digest argument is null because Ed25519 does its own hashing; OpenSSL requires that, and
    // takes the whole message in one call.
    if (library.verifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // OpenSSL can also return negative values for errors, so only exactly 1 counts as verified.
    return library.verify(context.get(), bytePointer(signature), signature.size(), bytePointer(message),
                          message.size()) == 1;
}

void wipeSecret(char* bytes, std::size_t size) { ::explicit_bzero(bytes, size); }

void wipeSecret(std::optional<std::string>& secret) {
    // Must come before reset(), which would free the buffer with the secret still in it.
    if (secret) wipeSecret(*secret);
    secret.reset();
}

std::string tokenFingerprint(std::string_view token) {
    // Cannot be mistaken for a fingerprint, which has ten characters.
    if (token.empty()) return "empty";
    return hexLower(sha256(token).substr(0, 5));
}

}  // namespace tallimo
