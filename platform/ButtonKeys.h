#pragma once

class QKeyEvent;
class QPushButton;
class QWidget;

namespace velmora {

// The keys of a window with a default button and, where it has one, a cancel button: Enter
// clicks the push button that has the focus, or else the default button; Esc clicks the cancel
// button, and does nothing in a window without one. Returns whether the key was one of these.
bool HandleButtonKeys(QWidget* window, const QKeyEvent* event, QPushButton* defaultButton,
                      QPushButton* cancelButton);

}  // namespace velmora
