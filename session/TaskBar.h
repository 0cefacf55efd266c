#pragma once

#include <QRect>

namespace velmora {

// The desktop panel ("task bar") of the primary screen, seen through the screen's full and
// available geometry: the panel is the strip that the available geometry leaves out.
//
// A screen whose available geometry is the whole screen has no panel that reserves space; it is
// treated like an auto-hiding one, so the session window takes the full screen height.
struct TaskBarState {
    bool autoHide = true;
    int height = 0;  // height of the panel's rectangle; a side panel is as high as the screen
};
TaskBarState TaskBarFromGeometry(const QRect& full, const QRect& available);

// Where the session window starts: just beyond the screen's right edge, out of sight until the
// logon completes, as wide as the screen. It is as high as the screen less the panel's height
// plus 5, so that its lower edge lies 5 pixels under a bottom panel's top edge (a side panel,
// as high as the screen, leaves it 5 pixels high); with an auto-hiding panel, or none, it is as
// high as the screen.
QRect SessionWindowGeometry(const QRect& full, const QRect& available);

}  // namespace velmora
