#include <gtest/gtest.h>

#include <QDialog>
#include <QTimer>

#include "platform/Abort.h"
#include "platform/Application.h"
#include "platform/HandlerGuard.h"
#include "platform/Notices.h"
#include "session/TaskBar.h"
#include "tests/client/ClientTestSupport.h"

namespace velmora::testing {
namespace {

TEST(Terminate, ClosesTheOpenModalWindowAndEveryLaterOneAtOnce) {
    QDialog outer;
    bool handlerRanToItsEnd = false;
    int outerResult = -1;
    int laterResult = -1;
    ModalWatcher watcher;  // would close a notice if one stayed open

    // A handler inside the modal loop requests the end and goes on to its end.
    QTimer::singleShot(50, &outer, [&] {
        Application::Instance().Terminate();
        EXPECT_FALSE(Application::Instance().Terminated());  // not taken yet
        handlerRanToItsEnd = true;
    });
    outerResult = Application::Instance().ExecModal(outer);
    EXPECT_TRUE(handlerRanToItsEnd);
    EXPECT_TRUE(Application::Instance().Terminated());
    EXPECT_EQ(outerResult, QDialog::Rejected);
    EXPECT_FALSE(outer.isVisible());

    QDialog later;
    QTimer::singleShot(0, &later, [&] { later.accept(); });  // a user who would say OK
    laterResult = Application::Instance().ExecModal(later);
    EXPECT_EQ(laterResult, QDialog::Rejected);
    ShowNotice(QStringLiteral("never waits"));
    EXPECT_TRUE(watcher.Boxes().empty());  // closed before anyone saw it
}

TEST(HandlerGuard, SwallowsTheSilentAbortAndShowsOtherErrorsWithAFullStop) {
    ModalWatcher watcher;
    Guarded([] { Abort(); });
    Guarded([] { throw std::runtime_error("'' is not a valid integer value"); });
    Guarded([] { throw std::runtime_error("already ends with a full stop."); });
    Guarded([] { throw std::runtime_error("写入失败"); });
    ASSERT_EQ(watcher.Boxes().size(), 3u);
    EXPECT_EQ(watcher.Boxes()[0].title, Application::Title());
    EXPECT_EQ(watcher.Texts(), (QStringList{QStringLiteral("'' is not a valid integer value."),
                                            QStringLiteral("already ends with a full stop."),
                                            QStringLiteral("写入失败.")}));
    EXPECT_EQ(WithFullStop(QStringLiteral("ends in a blank ")), QStringLiteral("ends in a blank "));
    EXPECT_EQ(WithFullStop(QString()), QString());  // no last character, no full stop
}

// The session window starts beyond the right edge, screen-wide, and as high as the screen less
// the panel plus 5 pixels.
TEST(TaskBar, HeightComesFromTheStripTheAvailableGeometryLeavesOutAndSizesTheSessionWindow) {
    const QRect screen(0, 0, 1024, 768);
    struct Case {
        QRect available;
        bool autoHide;
        int height;
        QRect sessionWindow;
    } cases[] = {
        {{0, 0, 1024, 738}, false, 30, {1024, 0, 1024, 743}},   // bottom panel
        {{0, 30, 1024, 738}, false, 30, {1024, 0, 1024, 743}},  // top panel
        {{60, 0, 964, 768}, false, 768, {1024, 0, 1024, 768}},  // left panel: whole height
        {{0, 0, 964, 768}, false, 768, {1024, 0, 1024, 768}},   // right panel: likewise
        {screen, true, 0, {1024, 0, 1024, 768}},                // no panel reserves space
    };
    for (const Case& c : cases) {
        TaskBarState state = TaskBarFromGeometry(screen, c.available);
        EXPECT_EQ(state.autoHide, c.autoHide);
        EXPECT_EQ(state.height, c.height);
        int heightAsked = 0;
        QRect placed = SessionWindowGeometry(screen.size(), state.autoHide, [&] {
            ++heightAsked;
            return state.height;
        });
        EXPECT_EQ(placed, c.sessionWindow);
        EXPECT_EQ(heightAsked, c.autoHide ? 0 : 1) << "asked only when the panel stays";
    }
}

}  // namespace
}  // namespace velmora::testing
