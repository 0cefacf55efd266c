#pragma once

#include <QtCore/qnamespace.h>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {

// One input event as the RDP input channel takes it.
struct RdpInputEvent {
    enum class Kind { Key, Unicode, Mouse, ExtendedMouse };
    Kind kind = Kind::Mouse;
    uint16_t flags = 0;
    uint16_t x = 0;
    uint16_t y = 0;
    bool down = false;      // Key
    uint32_t scanCode = 0;  // Key: RDP scan code, extended flag included; Unicode: UTF-16 unit
};

// The pointer flags of a press or release of a Qt mouse button; nothing for a button that RDP
// has no code for.
std::optional<RdpInputEvent> MouseButtonEvent(Qt::MouseButton button, bool down, int x, int y);

// Wheel rotation in eighths of a degree (Qt's angleDelta), one event per call; RDP carries at most
// 255 units in one event, so larger turns are clamped. Zero gives nothing.
std::optional<RdpInputEvent> WheelEvent(int delta, bool horizontal, int x, int y);

RdpInputEvent MouseMoveEvent(int x, int y);

// The local keyboard layout as an RDP layout id. The first call also builds FreeRDP's table from
// X key codes to scan codes (from the local X server's keyboard description when there is one);
// safe from any thread.
uint32_t LocalKeyboardLayout();

// The RDP scan code of an X key code, whatever keyboard layout the local X server uses; nothing
// for a key that has no scan code.
std::optional<RdpInputEvent> KeyEvent(quint32 x11KeyCode, bool down);

// The key events of text that has no key on the local keyboard (a remapped key, an input
// method's committed text): a press and a release per UTF-16 unit.
std::vector<RdpInputEvent> UnicodeEvents(const QString& text);

}  // namespace velmora
