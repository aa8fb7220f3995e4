#pragma once
// A throw-away Ed25519 key pair that signs update feeds the way our release tooling does, so tests
// exercise the real verification rather than a fake.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "core/platform/Crypto.h"

namespace tallimo::testing {

class UpdateFeedSigner {
public:
    UpdateFeedSigner() {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                        EVP_PKEY_CTX_free);
        EVP_PKEY* key = nullptr;
        if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1)
            throw std::runtime_error("Ed25519 key generation failed");
        key_.reset(key);
    }

    /// The raw 32-byte public key.
    std::string publicKey() const {
        std::string raw(32, '\0');
        std::size_t size = raw.size();
        EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &size);
        return raw;
    }
    /// The public key as the build configures it.
    std::string publicKeyBase64() const { return base64Encode(publicKey()); }

    /// The raw 64-byte signature of `message`.
    std::string sign(std::string_view message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        std::string signature(64, '\0');
        std::size_t size = signature.size();
        if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
            throw std::runtime_error("Ed25519 signing failed");
        return signature;
    }
    /// The ".sig" file for `feed`: base64 of the signature and a newline.
    std::string signatureFile(std::string_view feed) const { return base64Encode(sign(feed)) + "\n"; }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
};

}  // namespace tallimo::testing
