#include "platform/TextCodec.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace velmora {
namespace {

// The bytes of the UTF-8 sequence that starts at text: its lead and the continuation bytes that
// follow, at least one byte.
size_t Utf8SequenceLength(const char* text, size_t left) {
    size_t length = 1;
    while (length < left && length < 4 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        ++length;
    return (static_cast<unsigned char>(text[0]) & 0xC0) == 0xC0 ? length : 1;
}

std::string Convert(std::string_view input, const char* from, const char* to,
                    std::string_view replacement) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no text converter");
    std::string output;
    output.reserve(input.size() * 3 / 2 + 4);
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char buffer[4096];
    while (inLeft > 0) {
        char* out = buffer;
        size_t outLeft = sizeof buffer;
        size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
        output.append(buffer, out - buffer);
        if (rc != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        if (errno == EINVAL) break;  // cut sequence at the very end: drop it
        // EILSEQ: one character that does not convert, replaced and skipped. From UTF-8 that is
        // the whole sequence of a character the target lacks; otherwise one bad byte.
        output.append(replacement);
        size_t skip = std::string_view(from) == "UTF-8" ? Utf8SequenceLength(in, inLeft) : 1;
        in += skip;
        inLeft -= skip;
    }
    iconv_close(cd);
    return output;
}

// GBK's user-defined areas, which the system's GBK converter does not know. Code page 936 maps
// them onto the Private Use Area in this order, and so do we, both ways, so that a character a
// user defined survives a read and a write.
struct UserArea {
    unsigned char firstLead, lastLead;
    char32_t firstCode;
    int perRow;  // trail bytes per lead byte
};
constexpr UserArea kUserAreas[] = {
    {0xAA, 0xAF, 0xE000, 94},  // AAA1-AFFE
    {0xF8, 0xFE, 0xE234, 94},  // F8A1-FEFE
    {0xA1, 0xA7, 0xE4C6, 96},  // A140-A7A0, trail bytes 40-7E and 80-A0
};
constexpr char32_t kLastUserCode = 0xE765;

// The place of a trail byte within its row, or -1 when the pair lies outside the area.
int TrailIndex(const UserArea& area, unsigned char trail) {
    if (area.perRow == 94) return trail >= 0xA1 && trail <= 0xFE ? trail - 0xA1 : -1;
    if (trail >= 0x40 && trail <= 0x7E) return trail - 0x40;
    if (trail >= 0x80 && trail <= 0xA0) return trail - 0x41;
    return -1;
}

char32_t UserCodeOf(unsigned char lead, unsigned char trail) {
    for (const UserArea& area : kUserAreas) {
        if (lead < area.firstLead || lead > area.lastLead) continue;
        int index = TrailIndex(area, trail);
        if (index >= 0)
            return area.firstCode + char32_t((lead - area.firstLead) * area.perRow + index);
    }
    return 0;
}

std::string GbkOfUserCode(char32_t code) {
    for (const UserArea& area : kUserAreas) {
        const char32_t size = char32_t((area.lastLead - area.firstLead + 1) * area.perRow);
        if (code < area.firstCode || code >= area.firstCode + size) continue;
        const int offset = int(code - area.firstCode);
        int trail = offset % area.perRow;
        if (area.perRow == 94)
            trail += 0xA1;
        else
            trail += trail < 63 ? 0x40 : 0x41;
        return {char(area.firstLead + offset / area.perRow), char(trail)};
    }
    return {};
}

// U+E000 to U+E765 take three UTF-8 bytes: EE 80 80 to EE 9D A5.
char32_t UserCodeAt(std::string_view utf8, size_t at) {
    if (at + 2 >= utf8.size() || static_cast<unsigned char>(utf8[at]) != 0xEE) return 0;
    const unsigned char second = utf8[at + 1], third = utf8[at + 2];
    if ((second & 0xC0) != 0x80 || (third & 0xC0) != 0x80) return 0;
    const char32_t code = 0xE000 + ((second & 0x3F) << 6) + (third & 0x3F);
    return code <= kLastUserCode ? code : 0;
}

std::string Utf8Of(char32_t code) {  // only for U+E000..U+E765
    return {char(0xE0 | (code >> 12)), char(0x80 | ((code >> 6) & 0x3F)),
            char(0x80 | (code & 0x3F))};
}

}  // namespace

std::string Utf8ToGbk(std::string_view utf8) {
    std::string gbk;
    size_t runStart = 0;
    for (size_t at = 0; at < utf8.size();) {
        const char32_t code = UserCodeAt(utf8, at);
        if (!code) {
            ++at;
            continue;
        }
        gbk += Convert(utf8.substr(runStart, at - runStart), "UTF-8", "GBK", "?");
        gbk += GbkOfUserCode(code);
        runStart = at += 3;
    }
    return gbk + Convert(utf8.substr(runStart), "UTF-8", "GBK", "?");
}

std::string Utf16LeToUtf8(std::string_view utf16) {
    return Convert(utf16, "UTF-16LE", "UTF-8", "\xEF\xBF\xBD");
}

std::string Utf8ToUtf16Le(std::string_view utf8) {
    return Convert(utf8, "UTF-8", "UTF-16LE", std::string_view("\xFD\xFF", 2));
}

std::string GbkToUtf8(std::string_view gbk) {
    std::string utf8;
    size_t runStart = 0;
    for (size_t at = 0; at < gbk.size();) {
        const unsigned char lead = gbk[at];
        if (lead < 0x81 || lead == 0xFF || at + 1 >= gbk.size()) {
            ++at;
            continue;
        }
        const unsigned char trail = gbk[at + 1];
        const char32_t code = UserCodeOf(lead, trail);
        if (!code) {
            // A pair keeps its two bytes together so that a trail byte is never taken for a lead;
            // a lead without a valid trail is one bad byte, as the converter sees it.
            at += trail >= 0x40 && trail != 0x7F && trail != 0xFF ? 2 : 1;
            continue;
        }
        utf8 += Convert(gbk.substr(runStart, at - runStart), "GBK", "UTF-8", "\xEF\xBF\xBD");
        utf8 += Utf8Of(code);
        runStart = at += 2;
    }
    return utf8 + Convert(gbk.substr(runStart), "GBK", "UTF-8", "\xEF\xBF\xBD");
}

}  // namespace velmora
