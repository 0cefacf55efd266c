/*
 * Turns each input event a client sends into one text line for the event file. Each public
 * function takes the raw flag word and values from FreeRDP's input callbacks and builds its line
 * from the small helpers here. The helpers format hex numbers, a coordinate pair and the UTF-8
 * form of a UTF-16 code unit.
 */
#include "tests/rdpserver/InputLines.h"

#include <freerdp/input.h>

#include <cstdio>

#include "platform/TextCodec.h"
#include "tests/rdpserver/EventLog.h"

namespace velmora::rdpserver {
namespace {

// Pads to at least `digits` hex digits after 0x, so scan code 0x1c with 2 digits gives 0x1c; wider
// values print in full.
std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

std::string Position(std::uint16_t x, std::uint16_t y) {
    return " " + std::to_string(x) + " " + std::to_string(y);
}

// A code unit outside the surrogate range as UTF-8.
std::string Utf8(std::uint16_t unit) {
    // Splits the unit into its low byte then its high byte, the UTF-16LE order, so 0x00e9 becomes
    // the bytes e9 00.
    return Utf16LeToUtf8(std::string{static_cast<char>(unit & 0xff), static_cast<char>(unit >> 8)});
}

// The wheel's rotation is a 9-bit two's complement number.
int WheelRotation(std::uint16_t flags) {
    // Example: low byte 0x88 with the negative flag gives 0x88 - 0x100 = -120; without the flag it
    // gives +136.
    int rotation = flags & 0xff;
    if (flags & PTR_FLAGS_WHEEL_NEGATIVE) rotation -= 0x100;
    return rotation;
}

}  // namespace

std::string KeyLine(std::uint16_t flags, std::uint16_t scanCode) {
    std::string line = "key ";
    line += (flags & KBD_FLAGS_RELEASE) ? "up " : "down ";
    line += Hex(scanCode, 2);
    if (flags & KBD_FLAGS_EXTENDED) line += " ext";
    if (flags & KBD_FLAGS_EXTENDED1) line += " ext1";
    return line;
}

std::string UnicodeLine(std::uint16_t flags, std::uint16_t codeUnit) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", codeUnit);
    std::string line = "unicode ";
    line += (flags & KBD_FLAGS_RELEASE) ? "up " : "down ";
    line += code;
    // A surrogate half has no UTF-8 form on its own, so it shows only as its U+ code.
    const bool surrogate = codeUnit >= 0xd800 && codeUnit <= 0xdfff;
    if (!surrogate) line += " " + EventLog::Escape(Utf8(codeUnit));
    return line;
}

std::string MouseLine(std::uint16_t flags, std::uint16_t x, std::uint16_t y) {
    // Wheel flags are checked first. Otherwise a set button flag picks left over right over
    // middle, and no button flag means a plain move.
    if (flags & (PTR_FLAGS_WHEEL | PTR_FLAGS_HWHEEL)) {
        const int rotation = WheelRotation(flags);
        return std::string((flags & PTR_FLAGS_HWHEEL) ? "mouse hwheel " : "mouse wheel ") +
               (rotation >= 0 ? "+" : "") + std::to_string(rotation) + Position(x, y);
    }
    const char* button = (flags & PTR_FLAGS_BUTTON1)   ? "left"
                         : (flags & PTR_FLAGS_BUTTON2) ? "right"
                         : (flags & PTR_FLAGS_BUTTON3) ? "middle"
                                                       : nullptr;
    if (button)
        return std::string("mouse ") + ((flags & PTR_FLAGS_DOWN) ? "down " : "up ") + button +
               Position(x, y);
    return "mouse move" + Position(x, y);
}

std::string ExtendedMouseLine(std::uint16_t flags, std::uint16_t x, std::uint16_t y) {
    // Any flag word without the first extra-button bit is recorded as x2.
    const char* button = (flags & PTR_XFLAGS_BUTTON1) ? "x1" : "x2";
    return std::string("mouse ") + ((flags & PTR_XFLAGS_DOWN) ? "down " : "up ") + button +
           Position(x, y);
}

std::string SynchronizeLine(std::uint32_t toggles) {
    return "sync " + Hex(toggles, 2);
}

}  // namespace velmora::rdpserver
