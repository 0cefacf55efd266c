#include "appserver/TlsContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace velmora::appserver {

namespace ssl = boost::asio::ssl;

namespace {

std::string OpenSslDetail() {
    unsigned long code = ERR_peek_last_error();
    std::string text =
        code ? ERR_reason_error_string(code) ? ERR_reason_error_string(code) : "unknown error"
             : "unknown error";
    ERR_clear_error();
    return text;
}

}  // namespace

TlsContext::TlsContext() : context_(ssl::context::tls_server) {}

std::shared_ptr<const TlsContext> TlsContext::Load(const std::string& certificateFile,
                                                   const std::string& keyFile) {
    std::shared_ptr<TlsContext> tls(new TlsContext());
    SSL_CTX* native = tls->context_.native_handle();
    ERR_clear_error();
    if (SSL_CTX_set_min_proto_version(native, TLS1_3_VERSION) != 1)
        throw TlsSetupError("TLS 1.3 is not available: " + OpenSslDetail());
    if (SSL_CTX_use_certificate_chain_file(native, certificateFile.c_str()) != 1)
        throw TlsSetupError("cannot use the certificate " + certificateFile + ": " +
                            OpenSslDetail());
    if (SSL_CTX_use_PrivateKey_file(native, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        throw TlsSetupError("cannot use the key " + keyFile + ": " + OpenSslDetail());
    if (SSL_CTX_check_private_key(native) != 1)
        throw TlsSetupError("the key " + keyFile + " does not belong to the certificate " +
                            certificateFile);
    // Idle connections give their record buffers back; a reply may go out record by record
    // from a buffer that moves between attempts.
    SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                                 SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // One read from the socket takes whatever has arrived, as on a plain connection, instead
    // of a record's header and then its body.
    SSL_CTX_set_read_ahead(native, 1);
    // A peer that drops the TCP connection without a close_notify ends it like one that says
    // goodbye: the broker's frames carry their own lengths, so no truncation goes unseen.
    SSL_CTX_set_options(native, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(native, 0);
    // AES-128-GCM first: with the processor's AES instructions the cheapest of the three for
    // the small records of the broker; the server's order decides.
    SSL_CTX_set_ciphersuites(
        native, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
    SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
    return tls;
}

}  // namespace velmora::appserver
