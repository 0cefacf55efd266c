#include "platform/Convert.h"

#include <charconv>

namespace velmora {

ConvertError::ConvertError(const std::string& text)
    : std::runtime_error("'" + text + "' is not a valid integer value") {}

int StrToInt(const std::string& text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    // One sign at most: "+" is skipped here, a "-" after it would be a second one.
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && *begin == '-') throw ConvertError(text);
    }
    int value = 0;
    auto [stop, error] = std::from_chars(begin, end, value);
    if (begin == end || error != std::errc{} || stop != end) throw ConvertError(text);
    return value;
}

}  // namespace velmora
