#pragma once

// OpenSSL objects as owning handles: each frees its object with OpenSSL's own function when it
// goes out of scope, on every path, so no caller frees by hand. Header only; every program that
// uses OpenSSL links the broker.

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace velmora::openssl {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* object) const { Free(object); }
};

// OPENSSL_free is a macro over CRYPTO_free with the caller's file and line.
struct BytesDeleter {
    void operator()(void* bytes) const { OPENSSL_free(bytes); }
};

using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using X509Handle = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using X509Name = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PKeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Kdf = std::unique_ptr<EVP_KDF, Deleter<EVP_KDF, EVP_KDF_free>>;
using KdfContext = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX, EVP_KDF_CTX_free>>;
using SslContext = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;
using Ssl = std::unique_ptr<SSL, Deleter<SSL, SSL_free>>;
// Bytes that OpenSSL allocated for the caller (a DER encoding, a name's text line).
using Bytes = std::unique_ptr<unsigned char, BytesDeleter>;
using Text = std::unique_ptr<char, BytesDeleter>;

// A read-only memory BIO over the bytes (which must outlive it).
inline Bio MemoryBio(const void* data, size_t size) {
    return Bio(BIO_new_mem_buf(data, static_cast<int>(size)));
}

// The first certificate of a PEM text; empty when there is none.
inline X509Handle ReadPemCertificate(const void* pem, size_t size) {
    Bio bio = MemoryBio(pem, size);
    return X509Handle(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

}  // namespace velmora::openssl
