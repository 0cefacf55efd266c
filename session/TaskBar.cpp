#include "session/TaskBar.h"

#include <QGuiApplication>
#include <QScreen>

namespace velmora {
namespace {

TaskBarState PrimaryScreenTaskBar() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {};
    return TaskBarFromGeometry(screen->geometry(), screen->availableGeometry());
}

}  // namespace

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

int GetTaskBarHeight() {
    return PrimaryScreenTaskBar().height;
}

bool IsTaskBarAutoHide() {
    return PrimaryScreenTaskBar().autoHide;
}

QRect SessionWindowGeometry(const QSize& screen, bool autoHide,
                            const std::function<int()>& taskBarHeight) {
    int height = screen.height();
    if (!autoHide) {
        const int panel = taskBarHeight();
        if (panel < screen.height()) height = screen.height() - panel + 5;
    }
    return QRect(screen.width(), 0, screen.width(), height);
}

QRect SessionWindowGeometryNow() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return SessionWindowGeometry(screen ? screen->size() : QSize(1024, 768), IsTaskBarAutoHide(),
                                 GetTaskBarHeight);
}

}  // namespace velmora
