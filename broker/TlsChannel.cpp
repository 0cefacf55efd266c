#include "broker/TlsChannel.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>

#include "broker/BrokerError.h"
#include "settings/KeyPin.h"

namespace velmora {
namespace {

// Replaces the whole of OpenSSL's chain verification: the leaf's key is all that is trusted.
int VerifyPinnedKey(X509_STORE_CTX* store, void* pin) {
    const X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (PinMatches(*static_cast<const std::string*>(pin), leaf)) return 1;
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
}

bool IsAddressLiteral(const std::string& host) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

std::string OpenSslText() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "the connection broke";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace

TlsChannel::TlsChannel(int socket, std::string pin, const std::string& serverName)
    : pin_(std::move(pin)) {
    context_.reset(SSL_CTX_new(TLS_client_method()));
    if (!context_) throw BrokerError("TLS is not available: " + OpenSslText());
    SSL_CTX* context = context_.get();
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(context, VerifyPinnedKey, &pin_);
    ssl_.reset(SSL_new(context));
    if (!ssl_ || SSL_set_fd(ssl_.get(), socket) != 1)
        throw BrokerError("TLS is not available: " + OpenSslText());
    SSL* ssl = ssl_.get();
    // A retried write may come from another place in the caller's buffer, and a large frame
    // goes out record by record as the socket takes it.
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // The name lets a server with several certificates pick one; it is never checked.
    if (!serverName.empty() && !IsAddressLiteral(serverName))
        SSL_set_tlsext_host_name(ssl, serverName.c_str());
    SSL_set_connect_state(ssl);
}

// No close_notify: the socket is closed right after, and the server's reading ends either way.
TlsChannel::~TlsChannel() = default;

bool TlsChannel::Handshake(short& events) {
    ERR_clear_error();
    int result = SSL_do_handshake(ssl_.get());
    if (result == 1) return true;
    if (SSL_get_error(ssl_.get(), result) == SSL_ERROR_SSL &&
        SSL_get_verify_result(ssl_.get()) == X509_V_ERR_CERT_REJECTED) {
        ERR_clear_error();
        throw BrokerError("The application server's key does not match the pinned key");
    }
    Settle(result, "TLS handshake with the application server failed", events);
    return false;
}

size_t TlsChannel::Write(const char* data, size_t size, short& events) {
    ERR_clear_error();
    size_t written = 0;
    int result = SSL_write_ex(ssl_.get(), data, size, &written);
    if (result == 1) return written;
    Settle(result, "Connection to the application server lost", events);
    return 0;
}

size_t TlsChannel::Read(char* data, size_t size, short& events) {
    ERR_clear_error();
    size_t read = 0;
    int result = SSL_read_ex(ssl_.get(), data, size, &read);
    if (result == 1) return read;
    Settle(result, "Connection to the application server lost", events);
    return 0;
}

bool TlsChannel::HasBuffered() const {
    return SSL_pending(ssl_.get()) > 0;
}

void TlsChannel::Settle(int result, const char* step, short& events) {
    switch (SSL_get_error(ssl_.get(), result)) {
        case SSL_ERROR_WANT_READ:
            events = POLLIN;
            return;
        case SSL_ERROR_WANT_WRITE:
            events = POLLOUT;
            return;
        case SSL_ERROR_ZERO_RETURN:
            throw BrokerError("Connection to the application server closed");
        default:
            throw BrokerError(std::string(step) + ": " + OpenSslText());
    }
}

}  // namespace velmora
