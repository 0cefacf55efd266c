#include "app/ClientMain.h"

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <exception>

#include "app/Forms.h"
#include "platform/Application.h"
#include "platform/Cursors.h"
#include "platform/Notices.h"
#include "signin/TLoginForm.h"
#include "signin/TSelectAppForm.h"

// The pictures live in a static library, so the linker keeps them only when they are asked for.
static void InitAssets() {
    Q_INIT_RESOURCE(assets);
}

namespace velmora {

void CreateForms(const RdpControlFactory& makeControl) {
    InitAssets();
    try {
        LoginForm = new TLoginForm;
        MainForm = new TMainForm(makeControl);
        SelectAppForm = new TSelectAppForm;
    } catch (...) {
        DestroyForms();
        throw;
    }
}

void DestroyForms() {
    delete SelectAppForm;
    SelectAppForm = nullptr;
    delete MainForm;
    MainForm = nullptr;
    delete LoginForm;
    LoginForm = nullptr;
}

// A window that cannot be created ends the program with code 1 before any window is shown.
static int FailStart(const QString& text) {
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    ShowErrorBox(text);
    return 1;
}

int RunClient(int& argc, char** argv, const RdpControlFactory& makeControl) {
    QApplication qtApplication(argc, argv);
    // Wherever the data access asks for the SQL-wait cursor, the application-starting one shows.
    SetCursorFor(crSQLWait, CursorFor(crAppStart));
    // The title goes by name to the notices and error boxes. It is not given to Qt as the
    // application's (display) name, which would be appended to every window's own caption and
    // name a hidden window of the program.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/icon.png")));
    // The end of the program is always an explicit request: hiding the login window at sign-in
    // must not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    try {
        CreateForms(makeControl);
    } catch (const std::exception& error) {
        return FailStart(QString::fromUtf8(error.what()));
    } catch (...) {
        return FailStart(QStringLiteral("unknown error while the windows were created"));
    }
    LoginForm->show();
    const int code = QApplication::exec();
    DestroyForms();
    return code;
}

}  // namespace velmora
