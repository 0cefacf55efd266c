/*
 * Checks values the operator types and raises UsageError with a message that names the value and
 * the accepted form. The checks cover customer codes, TCP ports and single lines of text that must
 * survive GBK encoding, optionally within a byte limit.
 */
#include "admin/ArgumentChecks.h"

#include "admin/Options.h"
#include "platform/TextCodec.h"

namespace velmora::admin {

void CheckCustomerCode(const std::string& code) {
    auto allowed = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.';
    };
    // For example, "acme-01" passes, while "" and ".hidden" fail. Once any character fails, ok
    // stays false.
    bool ok = !code.empty() && code.size() <= 64 && code.front() != '.';
    for (char c : code) ok = ok && allowed(c);
    if (!ok)
        throw UsageError("--code '" + code +
                         "' is not a customer code (1 to 64 letters, digits, '-', '_' or '.', "
                         "not starting with '.')");
}

void CheckPort(const std::string& port) {
    bool digits = !port.empty() && port.size() <= 5;
    for (char c : port) digits = digits && c >= '0' && c <= '9';
    // At most five digits keeps stoi from overflowing. Short-circuiting means stoi never sees an
    // empty or non-digit text. "0" and "70000" pass the digit test but fail the range.
    if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535)
        throw UsageError("--port '" + port + "' is not a TCP port (1 to 65535)");
}

void CheckGbkLine(const std::string& text, const std::string& what, size_t maxBytes) {
    // The explicit length includes the NUL, which a plain literal would end at.
    if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw UsageError(what + " must be one line");
    std::string gbk = Utf8ToGbk(text);
    // A text that does not come back unchanged from GBK is refused.
    if (GbkToUtf8(gbk) != text) throw UsageError(what + " holds characters that GBK cannot write");
    // The limit counts GBK bytes, not characters; a Chinese character takes two bytes.
    if (gbk.size() > maxBytes)
        throw UsageError(what + " is " + std::to_string(gbk.size()) + " bytes in GBK, at most " +
                         std::to_string(maxBytes) + " are read");
}

const std::string& ClearTextArgument(const std::string& text, const std::string& what) {
    // npos serves as no byte limit.
    CheckGbkLine(text, what, std::string::npos);
    return text;
}

}  // namespace velmora::admin
