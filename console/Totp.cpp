/*
 * Implements the time-based one-time codes of the operators' second factor on liboath, libsodium
 * and libqrencode. NewTotpSecret draws random bytes and base32-encodes them. MatchTotp decodes a
 * stored secret and checks a code against the steps around now. TotpUri and QrCodeSvg turn a
 * secret into the otpauth URI and an SVG QR code for enrolment. InitOnce starts both crypto
 * libraries once per process before a secret is made or checked, and the raw key bytes are zeroed
 * once used.
 */
#include "console/Totp.h"

#include <liboath/oath.h>
#include <qrencode.h>
#include <sodium.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace velmora::console {
namespace {

constexpr unsigned kStepSeconds = 30;
constexpr unsigned kDigits = 6;

void InitOnce() {
    static std::once_flag once;
    // If the lambda throws, std::call_once leaves the flag unset, so the next call tries to start
    // the libraries again.
    std::call_once(once, [] {
        if (oath_init() != OATH_OK) throw std::runtime_error("liboath failed to start");
        if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    });
}

// liboath allocates raw. Its bytes are copied out, then zeroed before the buffer is freed, so the
// key does not stay in freed memory. A secret that is not valid base32 raises runtime_error.
std::string Base32Decoded(const std::string& secret) {
    char* raw = nullptr;
    size_t length = 0;
    if (oath_base32_decode(secret.data(), secret.size(), &raw, &length) != OATH_OK)
        throw std::runtime_error("a TOTP secret is not base32");
    std::string bytes(raw, length);
    sodium_memzero(raw, length);
    std::free(raw);
    return bytes;
}

// Keeps letters, digits and -._~ and percent-encodes every other byte as two uppercase hex digits:
// "a b:c" becomes "a%20b%3Ac", and each byte of a multi-byte UTF-8 character gets its own %XX.
std::string UriEscaped(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string escaped;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            escaped += static_cast<char>(c);
        } else {
            escaped += '%';
            escaped += hex[c >> 4];
            escaped += hex[c & 15];
        }
    }
    return escaped;
}

}  // namespace

std::string NewTotpSecret() {
    InitOnce();
    unsigned char bytes[20];
    // Twenty bytes are 160 bits, which base32 encodes as 32 characters. Because 160 is a multiple
    // of 40, no padding arises, and the loop below strips any '=' all the same.
    randombytes_buf(bytes, sizeof bytes);
    char* encoded = nullptr;
    size_t length = 0;
    if (oath_base32_encode(reinterpret_cast<const char*>(bytes), sizeof bytes, &encoded, &length) !=
        OATH_OK)
        throw std::runtime_error("cannot encode a TOTP secret");
    std::string secret(encoded, length);
    std::free(encoded);
    sodium_memzero(bytes, sizeof bytes);
    while (!secret.empty() && secret.back() == '=') secret.pop_back();
    return secret;
}

std::optional<int64_t> MatchTotp(const std::string& secret, const std::string& code,
                                 std::time_t now) {
    InitOnce();
    // Anything but exactly six ASCII digits, such as "12345" or " 123456", is rejected before the
    // secret is even decoded.
    if (code.size() != kDigits || code.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    std::string key = Base32Decoded(secret);
    std::optional<int64_t> matched;
    // Every candidate is compared, matched or not, so the time taken tells nothing.
    for (int offset : {-1, 0, 1}) {
        // With now = 1000, the candidates are at 970, 1000 and 1030, which are steps 32, 33 and
        // 34.
        std::time_t at = now + offset * static_cast<int>(kStepSeconds);
        char expected[kDigits + 1] = {};
        // A step liboath cannot compute is skipped rather than treated as an error.
        if (oath_totp_generate(key.data(), key.size(), at, kStepSeconds, 0, kDigits, expected) !=
            OATH_OK)
            continue;
        // If more than one offset matches, the last one checked wins, so the latest matching step
        // is returned.
        if (sodium_memcmp(expected, code.data(), kDigits) == 0) matched = at / kStepSeconds;
    }
    sodium_memzero(key.data(), key.size());
    return matched;
}

// The label is issuer:account with both parts escaped. The base32 secret goes in as it is, since
// its characters need no escaping. The algorithm, digits and period repeat the SHA1, kDigits and
// kStepSeconds used by MatchTotp.
std::string TotpUri(const std::string& issuer, const std::string& account,
                    const std::string& secret) {
    return "otpauth://totp/" + UriEscaped(issuer) + ":" + UriEscaped(account) +
           "?secret=" + secret + "&issuer=" + UriEscaped(issuer) +
           "&algorithm=SHA1&digits=6&period=30";
}

std::string QrCodeSvg(const std::string& text) {
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!code) throw std::runtime_error("cannot make a QR code of the enrolment URI");
    constexpr int kQuiet = 4;
    const int width = code->width;
    const int size = width + 2 * kQuiet;
    std::string path;
    for (int y = 0; y < width; ++y)
        for (int x = 0; x < width; ++x)
            if (code->data[y * width + x] & 1)
                path += "M" + std::to_string(x + kQuiet) + " " + std::to_string(y + kQuiet) +
                        "h1v1h-1z";
    // A 25-module code gives a 33-unit viewBox drawn at 198 pixels; the white rect fills the quiet
    // zone behind the path.
    std::string box = std::to_string(size);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + box + " " + box +
           "\" width=\"" + std::to_string(size * 6) + "\" height=\"" + std::to_string(size * 6) +
           "\" shape-rendering=\"crispEdges\"><rect width=\"" + box + "\" height=\"" + box +
           "\" fill=\"#fff\"/><path fill=\"#000\" d=\"" + path + "\"/></svg>";
}

}  // namespace velmora::console
