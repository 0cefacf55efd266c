/*
 * Turns raw URL parts into text: PercentDecode undoes %XX escapes, turning '+' into a blank only
 * for form data, and ParseQuery splits a query string on '&' and '=' and decodes each name and
 * value that way.
 */
#include "console/HttpMessage.h"

namespace velmora::console {
namespace {

// Value of one hex digit in either case, or -1 so the caller rejects the escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> PercentDecode(const std::string& text, bool form) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+' && form) {
            decoded += ' ';
        } else if (c == '%') {
            // A '%' needs two more characters: "%4" at the end fails, "%41" gives 'A'.
            if (i + 2 >= text.size()) return std::nullopt;
            int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            decoded += c;
        }
    }
    return decoded;
}

// A parameter that is malformed or given twice keeps its first well-formed value.
std::map<std::string, std::string> ParseQuery(const std::string& query) {
    std::map<std::string, std::string> values;
    size_t start = 0;
    // The <= lets a trailing empty part through, so "a=1&" ends with an empty pair, which the
    // empty-name test then skips.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string pair = query.substr(start, end - start);
        size_t equals = pair.find('=');
        auto name = PercentDecode(pair.substr(0, equals), true);
        auto value =
            PercentDecode(equals == std::string::npos ? "" : pair.substr(equals + 1), true);
        // emplace leaves an existing key alone, so the first value wins; a name without '=' gets
        // an empty value.
        if (name && value && !name->empty()) values.emplace(*name, *value);
        start = end + 1;
    }
    return values;
}

}  // namespace velmora::console
