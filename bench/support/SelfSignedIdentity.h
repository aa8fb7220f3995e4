/*
 * Builds an EC key and a certificate signed with that same key, held together so a TLS server can
 * present them while clients trust the exported PEM text. The make step fills in every certificate
 * field before signing, and any failure it checks for ends the process rather than returning a
 * half-made identity. Both handles are uniquely owned, so an identity can be moved but not copied.
 */
#pragma once
// A key and a self-signed certificate for 127.0.0.1 and the given host names, made fresh each run,
// for the benchmarks' local HTTPS stand-ins (the loader is told to trust the certificate).
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace tallimo::bench {

struct SelfSignedIdentity {
    struct KeyDeleter {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };
    struct CertDeleter {
        void operator()(X509* cert) const { X509_free(cert); }
    };
    std::unique_ptr<EVP_PKEY, KeyDeleter> key;
    std::unique_ptr<X509, CertDeleter> cert;

    static SelfSignedIdentity make(const std::set<std::string>& hosts) {
        SelfSignedIdentity identity;
        identity.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
        identity.cert.reset(X509_new());
        if (!identity.key || !identity.cert) fail("could not make a key");
        X509* cert = identity.cert.get();
        // The field counts from zero, so 2 means X.509 version 3, which the extensions below
        // require.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Starting an hour in the past keeps a slightly slow clock from finding the certificate
        // not yet valid.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
        X509_set_pubkey(cert, identity.key.get());
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                                   -1, 0);
        // Issuer equals subject, as a self-signed certificate needs.
        X509_set_issuer_name(cert, name);
        std::string names = "IP:127.0.0.1";
        for (const auto& host : hosts) names += ",DNS:" + host;
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
        for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, names},
                                         std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")}}) {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
            if (extension == nullptr) fail("could not make a certificate extension");
            // The certificate takes its own copy, so the extension is still freed here.
            X509_add_ext(cert, extension, -1);
            X509_EXTENSION_free(extension);
        }
        // Signing comes last because the signature covers all the fields set above.
        if (X509_sign(cert, identity.key.get(), EVP_sha256()) == 0) fail("could not sign the certificate");
        return identity;
    }

    std::string certificatePem() const {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        PEM_write_bio_X509(bio.get(), cert.get());
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &data);
        // The bytes belong to the BIO, so they are copied out before it is freed.
        return std::string(data, static_cast<std::size_t>(size));
    }

private:
    [[noreturn]] static void fail(const char* what) {
        std::fprintf(stderr, "self-signed certificate: %s\n", what);
        ERR_print_errors_fp(stderr);
        std::exit(2);
    }
};

}  // namespace tallimo::bench
