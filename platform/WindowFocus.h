#pragma once

class QWidget;

namespace velmora {

// Gives the keyboard to `window` (a shown top-level window) and to its widget `focus`. With a
// window manager, the window is activated through it. Without one (an X server alone), nothing
// gives a window the X input focus but its own program: Qt's activation then asks for it with the
// time of the last event Qt saw, which the X server ignores once the focus has moved since (a
// click elsewhere, another program), so the focus is set at the server's current time.
void TakeKeyboard(QWidget* window, QWidget* focus);

}  // namespace velmora
