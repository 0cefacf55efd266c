#pragma once

#include <openssl/types.h>

#include <string>

namespace velmora {

// A pin names a public key, not a certificate: "sha256/" followed by the standard base64 of the
// SHA-256 of the key's DER SubjectPublicKeyInfo. A renewed certificate over the same key keeps
// its pin; its name, dates and issuer play no part.
std::string PublicKeyPin(const X509* certificate);

// The pin of the first certificate in a PEM text; raises std::runtime_error when there is none.
std::string PublicKeyPinOfPem(const std::string& pem);

// True when the text has the form of a pin (prefix and 32 bytes of base64).
bool IsWellFormedPin(const std::string& pin);

// Compares in constant time; an empty or malformed expected pin never matches.
bool PinMatches(const std::string& expected, const X509* certificate);

}  // namespace velmora
