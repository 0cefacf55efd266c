// libFuzzer target: the connection profile's decoder and its tag reader, on any stored value.
// Decoding never raises; a tag's value is a trimmed piece of the text it was read from; and a
// body the tool would write decodes back to its tags.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/ConnectionProfile.h"

using namespace velmora;

namespace {

bool IsTrimmed(const std::string& value) {
    return value.empty() || (static_cast<unsigned char>(value.front()) > 32 &&
                             static_cast<unsigned char>(value.back()) > 32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The stored value itself, and the same bytes as the decrypted body of a profile.
    DecodedProfile decoded = DecodeConnectionProfile(text);
    for (const std::string* value : {&decoded.userCode, &decoded.tlsPin, &decoded.rdpPin})
        if (!IsTrimmed(*value) || decoded.profileText.find(*value) == std::string::npos)
            std::abort();

    for (const char* tag : {"IPUserCode", "TLSPin", "RDPPin", "S", "K"}) {
        const std::string open = std::string("[") + tag + "]", close = std::string("[/") + tag + "]";
        std::string trimmed = GetTagValue(text, open, close, true);
        std::string raw = GetTagValue(text, open, close, false);
        if (!IsTrimmed(trimmed) || raw.find(trimmed) == std::string::npos) std::abort();
        if (text.find(open) == std::string::npos && !raw.empty()) std::abort();
        if (raw.find(close) != std::string::npos) std::abort();
    }

    // A customer code and a pin of the input's bytes, sealed as the tool does, come back.
    const size_t half = size / 2;
    std::string code = text.substr(0, half), pin = text.substr(half);
    // Printable ASCII without brackets: what the tool lets into a profile.
    for (char c : text)
        if (c < 32 || c > 126 || c == '[') return 0;
    if (!IsTrimmed(code) || !IsTrimmed(pin)) return 0;
    DecodedProfile sealed = DecodeConnectionProfile(EncodeConnectionProfile(
        "[IPUserCode]" + code + "[/IPUserCode][TLSPin]" + pin + "[/TLSPin]"));
    if (sealed.userCode != code || sealed.tlsPin != pin) std::abort();
    return 0;
}
