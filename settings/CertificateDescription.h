#pragma once

#include <optional>
#include <string>

namespace velmora {

// What the client says about a server's certificate, and whether it takes it.
struct CertificateDescription {
    std::string subject;  // one-line distinguished names, as "/CN=..."
    std::string issuer;
    std::string fingerprint;  // SHA-256 of the whole certificate, colon-separated hex
    bool matchesPin = false;  // its public key is the one the pin names (KeyPin.h)
};

// The first certificate of a PEM text, described, its key compared with `pin` (which may be
// empty: no pin, no match); nothing when the text holds no certificate.
std::optional<CertificateDescription> DescribePemCertificate(const std::string& pem,
                                                             const std::string& pin);

// The line the client writes to stderr for a certificate of host:port and the outcome.
std::string CertificateLine(const std::string& host, unsigned port,
                            const CertificateDescription& certificate, bool pinned, bool accepted);

}  // namespace velmora
