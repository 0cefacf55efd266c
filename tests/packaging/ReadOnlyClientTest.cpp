// The client run by a plain user from a program folder that belongs to root, as the client
// package installs it: the login window comes up without an error, the sign-in reaches the
// session against the real application server and nginx, the settings go to the user's folder,
// and the next start finds them there.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "app/Forms.h"
#include "platform/Application.h"
#include "session/TMainForm.h"
#include "settings/ConnectionProfile.h"
#include "settings/IniFile.h"
#include "signin/TLoginForm.h"
#include "signin/TSelectAppForm.h"
#include "tests/client/AppServerFixture.h"
#include "tests/client/ClientTestSupport.h"
#include "tests/client/LookupServer.h"
#include "tests/common/TestSupport.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
constexpr uid_t kNobody = 65534;

// What one start of the client showed: the message boxes' texts, the user-name field and the
// remember box at show, and the Remote Desktop control's operations when it signed in.
struct StartResult {
    bool ran = false;
    std::string boxes;
    std::string userName;
    bool remembered = false;
    std::string calls;
};

// Sends the fields of a result through a pipe, one per line.
std::string Report(const StartResult& result) {
    return result.boxes + '\n' + result.userName + '\n' + (result.remembered ? "1" : "0") + '\n' +
           result.calls;
}

// One start of the client's windows in a child process that has become nobody, with home as
// $HOME; with lookupHost set it then signs in as alice with the remember box ticked, chooses the
// first application and completes the remote logon.
StartResult StartAsNobody(const fs::path& home, const std::string& lookupHost = {}) {
    int channel[2];
    if (pipe(channel) != 0) return {};
    pid_t child = fork();
    if (child == 0) {
        ::close(channel[0]);
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        int argc = 1;
        char name[] = "velmora-client";
        char* argv[] = {name, nullptr};
        QApplication application(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        StartResult result;
        {
            ClientForms forms;
            {
                ModalWatcher watcher;
                LoginForm->show();
                WaitUntil([] { return LoginForm->isVisible(); });
                WaitUntil([] { return false; }, 500);  // time for an error box to come up
                result.boxes = watcher.Texts().join('|').toStdString();
            }
            result.userName = LoginForm->UserEdit->text().toStdString();
            result.remembered = LoginForm->SavePasswordCheckBox->isChecked();
            if (!lookupHost.empty()) {
                LoginForm->LookupHost = lookupHost;
                LoginForm->UserEdit->setText(QStringLiteral("alice"));
                LoginForm->PassEdit->setText(QStringLiteral("secret"));
                LoginForm->SavePasswordCheckBox->setChecked(true);
                bool chosen = false, loggedOn = false;
                ModalWatcher watcher([&](QWidget* modal) {
                    if (modal == static_cast<QWidget*>(SelectAppForm) && !chosen) {
                        chosen = true;
                        QTimer::singleShot(0, [] {
                            QTest::keyClick(SelectAppForm->AppNameListView, Qt::Key_Return);
                        });
                    } else if (modal == static_cast<QWidget*>(MainForm) && !loggedOn) {
                        loggedOn = true;
                        QTimer::singleShot(0, [&forms] {
                            emit forms.Control().OnLoginComplete();
                            emit forms.Control().OnDisconnected(0);
                        });
                    }
                });
                LoginForm->LoginBitBtn->click();
                WaitUntil([] { return Application::Instance().Terminated(); });
                result.boxes += watcher.Texts().join('|').toStdString();
                result.calls = forms.Control().calls.join(' ').toStdString();
            }
        }
        const std::string report = Report(result);
        if (::write(channel[1], report.data(), report.size()) != ssize_t(report.size())) _exit(4);
        _exit(0);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
    ::close(channel[0]);
    int status = 0;
    StartResult result;
    result.ran =
        waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::istringstream lines(report);
    std::string remembered;
    std::getline(lines, result.boxes);
    std::getline(lines, result.userName);
    std::getline(lines, remembered);
    std::getline(lines, result.calls);
    result.remembered = remembered == "1";
    return result;
}

TEST(ReadOnlyProgramFolder, APlainUserSignsInAndTheSettingsLiveInTheirOwnFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
    LookupServer lookup;
    lookup.Publish("ACME", {{"IP", "127.0.0.1"}});
    AppServerFixture server;
    server.Admin({"winuser", "add", "WIN1", "--password", "win-secret"});
    server.Admin({"user", "add", "alice", "--password", "secret", "--win-user", "WIN1"});
    server.Admin({"app", "add", "DESK", "--name", "远程桌面"});
    server.Admin({"grant", "alice", "DESK"});

    // The program folder of this test belongs to root, as an installed one does: the shipped
    // catalogue and the installation's VOdavaz.dat.
    const fs::path program = CleanProgramFolder();
    const std::string shipped = ReadFile(SourceDir() / "assets" / "client.ini");
    WriteFile(program / "client.ini", shipped);
    IniFile serverIni(program / "VOdavaz.dat");
    serverIni.WriteString("AppPara", "SocketPort", std::to_string(server.Port()));
    serverIni.WriteString("AppPara", "ConnectStr",
                          EncodeConnectionProfile("[IPUserCode]ACME[/IPUserCode]"));
    const std::string installedProfile = ReadFile(program / "VOdavaz.dat");
    TempDir home;
    fs::permissions(home.Path(), fs::perms(0755));
    ASSERT_EQ(chown(home.Path().c_str(), kNobody, kNobody), 0);
    const fs::path userFolder = home / ".config/velmora";

    StartResult first = StartAsNobody(home.Path(), lookup.Host());
    ASSERT_TRUE(first.ran);
    EXPECT_EQ(first.boxes, "");  // no "Unable to write to ...", no failed sign-in
    EXPECT_NE(first.calls.find("Connect"), std::string::npos) << first.calls;
    EXPECT_EQ(ReadFile(program / "client.ini"), shipped);
    EXPECT_EQ(ReadFile(program / "VOdavaz.dat"), installedProfile);
    EXPECT_FALSE(fs::exists(program / "ip.txt"));
    EXPECT_FALSE(fs::exists(userFolder / "ip.txt"));  // the lookup file went when read
    IniFile copy(userFolder / "client.ini");
    EXPECT_EQ(copy.ReadString("Default", "LastLoginUser"), "alice");
    EXPECT_EQ(copy.ReadString("AppPara", "SavePassword"), "1");
    EXPECT_EQ(copy.ReadString("ChineseGBMsg", "PleaseInput"),
              IniFile(program / "client.ini").ReadString("ChineseGBMsg", "PleaseInput"));

    // The next start finds them there.
    StartResult second = StartAsNobody(home.Path());
    ASSERT_TRUE(second.ran);
    EXPECT_EQ(second.boxes, "");
    EXPECT_EQ(second.userName, "alice");
    EXPECT_TRUE(second.remembered);
    EXPECT_EQ(ReadFile(program / "client.ini"), shipped);
    CleanProgramFolder();
}

}  // namespace
}  // namespace velmora::testing
