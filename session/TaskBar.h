#pragma once

#include <QRect>
#include <functional>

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

// The two task-bar queries, on the primary screen.
int GetTaskBarHeight();
bool IsTaskBarAutoHide();

// Where the session window starts: just beyond the screen's right edge, out of sight until the
// logon completes, as wide as the screen. With an auto-hiding panel it is as high as the screen;
// otherwise as high as the screen less the panel's height plus 5, so that its lower edge lies 5
// pixels under a bottom panel's top edge. taskBarHeight is asked only when the panel does not
// auto-hide. A panel as high as the screen stands at its left or right edge and takes no height:
// the window is then as high as the screen, not 5 pixels.
QRect SessionWindowGeometry(const QSize& screen, bool autoHide,
                            const std::function<int()>& taskBarHeight);

// The same for the primary screen as it is now.
QRect SessionWindowGeometryNow();

}  // namespace velmora
