#include "session/TaskBar.h"

namespace velmora {

TaskBarState TaskBarFromGeometry(const QRect& full, const QRect& available) {
    if (available == full || !full.contains(available)) return {};
    TaskBarState state;
    state.autoHide = false;
    // A panel at the top or bottom takes away height; one at the left or right takes width and
    // its rectangle runs the screen's whole height.
    state.height =
        available.height() < full.height() ? full.height() - available.height() : full.height();
    return state;
}

QRect SessionWindowGeometry(const QRect& full, const QRect& available) {
    const TaskBarState taskBar = TaskBarFromGeometry(full, available);
    const int height = taskBar.autoHide ? full.height() : full.height() - taskBar.height + 5;
    return QRect(full.width(), 0, full.width(), height);
}

}  // namespace velmora
