#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Inside the program every text is UTF-8; the settings files, the lookup files and the cipher
// library speak GBK (code page 936). These convert at those boundaries.
//
// Bytes that do not convert are replaced ('?' towards GBK, U+FFFD towards UTF-8), so a damaged
// file never stops the program; a multi-byte sequence cut at the end of the input is dropped.
// GBK's user-defined areas (A140-A7A0, AAA1-AFFE, F8A1-FEFE) map to U+E000-U+E765 of the Private
// Use Area, as code page 936 maps them.
std::string Utf8ToGbk(std::string_view utf8);
std::string GbkToUtf8(std::string_view gbk);

// UTF-16 little-endian without a byte-order mark, the form of a Unicode settings file.
std::string Utf16LeToUtf8(std::string_view utf16);
std::string Utf8ToUtf16Le(std::string_view utf8);

}  // namespace velmora
