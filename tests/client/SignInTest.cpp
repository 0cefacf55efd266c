// The whole sign-in road against the real application server and nginx on loopback, with a
// recording Remote Desktop control in the session window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <regex>

#include "app/Forms.h"
#include "platform/Application.h"
#include "platform/SegmentedProgressBar.h"
#include "session/TMainForm.h"
#include "settings/Cipher.h"
#include "settings/ConnectionProfile.h"
#include "settings/IniFile.h"
#include "signin/SessionGlobals.h"
#include "signin/TLoginForm.h"
#include "signin/TSelectAppForm.h"
#include "tests/client/AppServerFixture.h"
#include "tests/client/ClientTestSupport.h"
#include "tests/client/LookupServer.h"

namespace velmora::testing {
namespace {

class SignInTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = CleanProgramFolder();
        lookup.Publish("ACME", {{"IP", "127.0.0.1"}});
        server.Admin({"winuser", "add", "WIN1", "--password", "win-secret"});
        server.Admin({"user", "add", "alice", "--password", "secret", "--win-user", "WIN1"});
        server.Admin({"user", "add", "o'neil ", "--password", "p'w", "--win-user", "WIN1"});
        // velmora-admin refuses a Windows account that does not exist: carol's row, which names
        // one, is written directly.
        ProcessResult carol = RunProcess(
            {"sqlite3", server.DbUrl().substr(7),
             "insert into TSUsers values ('carol', '" + EncryptText("pw") + "', 'NOWIN')"});
        ASSERT_EQ(carol.exitCode, 0) << carol.err;
    }
    void TearDown() override {
        forms.reset();
        CleanProgramFolder();
    }

    // `moreTags` go into the connection profile after the customer code.
    void StartClient(const std::string& socketPort, const std::string& moreTags = "") {
        IniFile serverIni(folder / "VOdavaz.dat");
        serverIni.WriteString("AppPara", "SocketPort", socketPort);
        serverIni.WriteString("AppPara", "ConnectStr",
                              EncodeConnectionProfile("[IPUserCode]ACME[/IPUserCode]" + moreTags));
        forms = std::make_unique<ClientForms>();
        LoginForm->show();
        ASSERT_TRUE(WaitUntil([] { return LoginForm->isVisible(); }));
        LoginForm->LookupHost = lookup.Host();
    }
    void StartClient() { StartClient(std::to_string(server.Port())); }

    // Clicks Connect as user/password; the selection dialog and the session window go to the
    // handlers given (each called once, when its window is the active modal one).
    QStringList SignIn(const QString& user, const QString& password,
                       std::function<void()> onSelection = {},
                       std::function<void()> onSession = {}) {
        LoginForm->UserEdit->setText(user);
        LoginForm->PassEdit->setText(password);
        // The password is typed last: a refusal that leaves the focus alone leaves it there.
        LoginForm->PassEdit->setFocus();
        EXPECT_EQ(LoginForm->focusWidget(), LoginForm->PassEdit);
        // The handlers run from the event loop, not inside the watcher's tick, so that the
        // watcher can close the message boxes they cause.
        bool selectionHandled = false, sessionHandled = false;
        ModalWatcher watcher([&](QWidget* modal) {
            if (modal == static_cast<QWidget*>(SelectAppForm) && !selectionHandled) {
                selectionHandled = true;
                if (onSelection) QTimer::singleShot(0, onSelection);
            } else if (modal == static_cast<QWidget*>(MainForm) && !sessionHandled) {
                sessionHandled = true;
                if (onSession) QTimer::singleShot(0, onSession);
            }
        });
        LoginForm->LoginBitBtn->click();
        return watcher.Texts();
    }

    void ExpectReadyAfterRefusal() {
        EXPECT_TRUE(LoginForm->isVisible());
        EXPECT_EQ(LoginForm->ProgressBar1->Position(), 0);
        EXPECT_EQ(LoginForm->focusWidget(), LoginForm->UserEdit);
        EXPECT_EQ(LoginForm->LoginBitBtn->cursor().shape(), Qt::ArrowCursor);
    }

    static QStringList Items(const QListWidget* list) {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
        return texts;
    }

    // Enter at once, where the keyboard focus is (the list, once the dialog has shown).
    static void ChooseWithEnter() {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(
            focus && SelectAppForm->isAncestorOf(focus) ? focus : SelectAppForm->AppNameListView,
            Qt::Key_Return);
    }

    std::filesystem::path folder;
    LookupServer lookup;
    AppServerFixture server;
    std::unique_ptr<ClientForms> forms;
};

TEST_F(SignInTest, RefusedAccountsLeaveTheWindowReadyAndReuseTheConnection) {
    StartClient();
    auto closedLines = [this] {
        const std::string log = server.ServerLog();
        const std::regex closed("closed after");
        return std::distance(std::sregex_iterator(log.begin(), log.end(), closed),
                             std::sregex_iterator());
    };
    const auto closedBefore = closedLines();  // the fixture's own readiness probes
    EXPECT_EQ(SignIn("alice", "wrong"), QStringList{QStringLiteral("用户不存在或密码错!")});
    ExpectReadyAfterRefusal();
    EXPECT_EQ(SignIn("nobody", "secret"), QStringList{QStringLiteral("用户不存在或密码错!")});
    ExpectReadyAfterRefusal();
    EXPECT_EQ(SignIn("carol", "pw"), QStringList{QStringLiteral("用户不存在!")});
    ExpectReadyAfterRefusal();
    EXPECT_TRUE(LoginForm->SocketConnection1.Connected());
    EXPECT_EQ(lookup.Requests(3).size(), 3u);  // discovery ran every time
    // The server logs each connection once, when it closes: the three attempts shared one.
    forms.reset();
    EXPECT_TRUE(WaitUntil([&] { return closedLines() > closedBefore; }));
    EXPECT_EQ(closedLines() - closedBefore, 1) << server.ServerLog();
}

TEST_F(SignInTest, AnUnreachableServerAndABadPortText) {
    StartClient(std::to_string(FreeLoopbackPort()));
    EXPECT_EQ(SignIn("alice", "secret"), QStringList{QStringLiteral("连接失败_2")});
    EXPECT_EQ(LoginForm->LoginBitBtn->cursor().shape(), Qt::ArrowCursor);
    forms.reset();
    StartClient("");
    EXPECT_EQ(SignIn("alice", "secret"),
              QStringList{QStringLiteral("'' is not a valid integer value.")});
    EXPECT_FALSE(LoginForm->SocketConnection1.Connected());
    EXPECT_TRUE(LoginForm->isVisible());
}

TEST_F(SignInTest, TheCatalogueListsGrantedApplicationsInOrderAndTheSessionIsLogged) {
    server.Admin(
        {"app", "add", "A1", "--name", "记事本", "--file", "/usr/bin/xterm", "--dir", "/srv/a1"});
    server.Admin({"app", "add", "A2", "--name", "报表", "--file", "/usr/bin/report"});
    server.Admin({"app", "add", "A3", "--name", "桌面"});
    server.Admin({"grant", "alice", "A2"});
    server.Admin({"grant", "alice", "A1"});
    // A grant whose application row is gone (the tool itself refuses to make one).
    RunProcess(
        {"sqlite3", server.DbUrl().substr(7),
         "insert into TSUserApps (UserName, AppCode, IsDefault) values ('alice', 'GHOST', 0)"});
    server.Admin({"grant", "alice", "A3", "--default", "1"});
    StartClient();
    LoginForm->SavePasswordCheckBox->setChecked(true);

    QStringList listed, files, dirs;
    int keyAtLogin = -1;
    std::vector<std::vector<std::string>> rowsInSession;
    QStringList texts = SignIn(
        "alice", "secret",
        [&] {
            listed = Items(SelectAppForm->AppNameListView);
            files = Items(SelectAppForm->AppFileNameListBox);
            dirs = Items(SelectAppForm->AppWorkDirListBox);
            ChooseWithEnter();
        },
        [&] {
            keyAtLogin = Globals().LogUserId;
            rowsInSession = server.LogRows();
            // An older row that drew the same key must keep its logout time.
            // (Written straight into the database: the server lets a connection write only
            // rows of its own account.)
            RunProcess({"sqlite3", server.DbUrl().substr(7),
                        "insert into TSLog (UserId,UserName,AppName,LoginTime,ComputerName) "
                        "values(" +
                            std::to_string(keyAtLogin) +
                            ",'old','old','2020-01-01 00:00:00','OLD')"});
            emit forms->Control().OnLoginComplete();
            emit forms->Control().OnDisconnected(0);
        });
    EXPECT_TRUE(texts.isEmpty()) << texts.join('|').toStdString();
    EXPECT_EQ(listed, (QStringList{QStringLiteral("记事本"), QStringLiteral("报表"),
                                   QStringLiteral("桌面")}));
    // The hidden lists stay aligned with the captions: the grant without an application row
    // added nothing to any of them.
    EXPECT_EQ(files, (QStringList{"/usr/bin/xterm", "/usr/bin/report", ""}));
    EXPECT_EQ(dirs, (QStringList{"/srv/a1", "", ""}));
    EXPECT_FALSE(LoginForm->isVisible());
    EXPECT_TRUE(WaitUntil([] { return Application::Instance().Terminated(); }));

    // What the control was handed, in order.
    EXPECT_EQ(forms->Control().calls,
              (QStringList{
                  "ConnectingText=正在连接[127.0.0.1]", "Server=127.0.0.1", "UserName=WIN1",
                  "Compress=1", "ClearTextPassword=win-secret", "RDPPort=3389", "FullScreen=false",
                  "Connect", "StartProgram=/usr/bin/xterm", "WorkDir=/srv/a1",
                  "RedirectPrinters=true", "RedirectDrives=false", "RedirectPorts=false"}));
    EXPECT_EQ(LoginForm->ProgressBar1->Position(), 3);

    // The login row, while the session ran, and its logout time afterwards.
    ASSERT_EQ(rowsInSession.size(), 1u);
    const std::vector<std::string>& row = rowsInSession[0];
    ASSERT_EQ(row.size(), 6u);
    EXPECT_EQ(row[0], std::to_string(keyAtLogin));
    EXPECT_EQ(row[1], "alice");
    EXPECT_EQ(row[2], "记事本");
    EXPECT_TRUE(std::regex_match(row[3], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
        << row[3];
    EXPECT_EQ(row[4], Globals().ComputerName);
    EXPECT_EQ(row[5], "");
    int withLogout = 0, older = 0;
    for (const auto& after : server.LogRows()) {
        if (after[4] == "OLD") {
            EXPECT_EQ(after[5], "");
            ++older;
        } else {
            EXPECT_EQ(after[3], row[3]);
            EXPECT_TRUE(
                std::regex_match(after[5], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
            ++withLogout;
        }
    }
    EXPECT_EQ(withLogout, 1);
    EXPECT_EQ(older, 1);

    // The logon completion saved the user and the typed password's cipher text.
    IniFile clientIni(folder / "client.ini");
    EXPECT_EQ(clientIni.ReadString("Default", "LastLoginUser"), "alice");
    EXPECT_EQ(clientIni.ReadString("AppPara", "SavePassword"), "1");
    EXPECT_FALSE(clientIni.ReadString("AppPara", "Password").empty());
    EXPECT_EQ(MainForm->pos(), QPoint(0, 0));
}

TEST_F(SignInTest, AnEntryWithoutProgramButWithFolderEndsTheProgramWithoutALoginRow) {
    server.Admin({"app", "add", "DIRONLY", "--name", "只有目录", "--dir", "/srv"});
    server.Admin({"grant", "alice", "DIRONLY"});
    StartClient();
    EXPECT_TRUE(SignIn("alice", "secret", ChooseWithEnter).isEmpty());
    EXPECT_TRUE(WaitUntil([] { return Application::Instance().Terminated(); }));
    EXPECT_TRUE(server.LogRows().empty());
    EXPECT_TRUE(forms->Control().calls.isEmpty());
}

TEST_F(SignInTest, AQuotedNameSignsInToItsOwnRowAndAnEmptyEntryGoesOn) {
    server.Admin({"app", "add", "DESK", "--name", "远程桌面"});
    server.Admin({"grant", "o'neil ", "DESK"});
    StartClient();
    SignIn("o'neil ", "p'w", ChooseWithEnter, [&] { emit forms->Control().OnDisconnected(3); });
    EXPECT_TRUE(SelectAppForm->EmptyAppChosen);
    EXPECT_TRUE(forms->Control().calls.contains("StartProgram="));
    EXPECT_TRUE(forms->Control().calls.contains("WorkDir="));
    auto rows = server.LogRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1], "o'neil ");
    EXPECT_FALSE(rows[0][5].empty());
    EXPECT_TRUE(WaitUntil([] { return Application::Instance().Terminated(); }));
}

TEST_F(SignInTest, AFailedLoginRowIsShownAndEndsTheProgramWithNoWindowLeft) {
    server.Admin({"app", "add", "DESK", "--name", "远程桌面"});
    server.Admin({"grant", "alice", "DESK"});
    StartClient();
    QStringList texts = SignIn("alice", "secret", [this] {
        RunProcess({"sqlite3", server.DbUrl().substr(7), "drop table TSLog"});
        ChooseWithEnter();
    });
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(texts[0], QStringLiteral("database error."));  // the detail stays in the server log
    EXPECT_TRUE(WaitUntil([] { return Application::Instance().Terminated(); }));
    EXPECT_FALSE(LoginForm->isVisible());
    EXPECT_FALSE(MainForm->isVisible());
    EXPECT_TRUE(forms->Control().calls.isEmpty());  // the control was never touched
}

TEST_F(SignInTest, RefusedWritesDuringTheSessionAreShownAndTheSessionStillComesAndGoes) {
    server.Admin({"app", "add", "DESK", "--name", "远程桌面"});
    server.Admin({"grant", "alice", "DESK"});
    StartClient();
    QPoint positionAfterLogon;
    QStringList texts = SignIn("alice", "secret", ChooseWithEnter, [&] {
        std::filesystem::permissions(folder / "client.ini", std::filesystem::perms::owner_read);
        emit forms->Control().OnLoginComplete();
        positionAfterLogon = MainForm->pos();
        RunProcess({"sqlite3", server.DbUrl().substr(7), "drop table TSLog"});
        emit forms->Control().OnDisconnected(0);
    });
    std::filesystem::permissions(folder / "client.ini", std::filesystem::perms::owner_all);
    ASSERT_EQ(texts.size(), 2) << texts.join('|').toStdString();
    EXPECT_TRUE(texts[0].startsWith(QStringLiteral("Unable to write to ")))
        << texts[0].toStdString();
    EXPECT_EQ(positionAfterLogon, QPoint(0, 0));  // in view all the same
    EXPECT_TRUE(WaitUntil([] { return Application::Instance().Terminated(); }));  // and it ends
}

TEST_F(SignInTest, ACharacterKeyInTheSessionEndsTheProgramWithoutALogoutTime) {
    server.Admin({"app", "add", "DESK", "--name", "远程桌面"});
    server.Admin({"grant", "alice", "DESK"});
    StartClient();
    bool endedByOtherKey = true;
    SignIn("alice", "secret", ChooseWithEnter, [&] {
        // Keys that the control leaves reach the session window.
        QTest::keyClick(forms->Control().View(), Qt::Key_F5);
        endedByOtherKey = WaitUntil([] { return Application::Instance().Terminated(); }, 200);
        QTest::keyClick(forms->Control().View(), Qt::Key_X);
    });
    EXPECT_FALSE(endedByOtherKey);
    EXPECT_TRUE(WaitUntil([] { return Application::Instance().Terminated(); }));
    EXPECT_FALSE(MainForm->isVisible());
    EXPECT_FALSE(forms->Control().calls.contains("Disconnect"));
    auto rows = server.LogRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][5], "");
}

// An error of the control during the launch: the error is shown and the program ends without the
// session window; once Connect has been called, the connection is dropped without its events, so
// the login row gets no logout time.
struct LaunchError {
    const char* failOn;
    bool afterConnect;
};

void PrintTo(const LaunchError& error, std::ostream* out) {
    *out << error.failOn;
}

class LaunchErrorTest : public SignInTest, public ::testing::WithParamInterface<LaunchError> {};

TEST_P(LaunchErrorTest, IsShownAndEndsTheProgram) {
    server.Admin({"app", "add", "DESK", "--name", "远程桌面", "--file", "/usr/bin/xterm"});
    server.Admin({"grant", "alice", "DESK"});
    StartClient();
    forms->Control().failOn = QString::fromLatin1(GetParam().failOn);
    const QStringList texts = SignIn("alice", "secret", ChooseWithEnter);
    EXPECT_EQ(texts, QStringList{QString::fromLatin1(GetParam().failOn) +
                                 QStringLiteral(" refused by the control.")});
    EXPECT_TRUE(WaitUntil([] { return Application::Instance().Terminated(); }));
    EXPECT_FALSE(MainForm->isVisible());
    EXPECT_FALSE(LoginForm->isVisible());
    const QStringList& calls = forms->Control().calls;
    EXPECT_EQ(calls.contains("Connect"), GetParam().afterConnect) << calls.join('|').toStdString();
    EXPECT_EQ(calls.endsWith("Disconnect"), GetParam().afterConnect)
        << calls.join('|').toStdString();
    auto rows = server.LogRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][5], "");
}

INSTANTIATE_TEST_SUITE_P(Steps, LaunchErrorTest,
                         ::testing::Values(LaunchError{"Server", false},
                                           LaunchError{"Connect", true},
                                           LaunchError{"RedirectPorts", true}),
                         [](const auto& info) { return std::string(info.param.failOn); });

// The terminal server that the profile names takes the place of the application server's address
// and port 3389; a value that is no address is an error of the launch.
struct NamedServer {
    const char* name;
    const char* named;  // the profile's [RDPServer]
    const char* host;   // what the control gets; nullptr: refused
    int port;
};

void PrintTo(const NamedServer& server, std::ostream* out) {
    *out << server.named;
}

class NamedServerTest : public SignInTest, public ::testing::WithParamInterface<NamedServer> {};

TEST_P(NamedServerTest, IsTheOneConnectedTo) {
    const NamedServer& c = GetParam();
    server.Admin({"app", "add", "DESK", "--name", "远程桌面"});
    server.Admin({"grant", "alice", "DESK"});
    StartClient(std::to_string(server.Port()),
                std::string("[RDPServer]") + c.named + "[/RDPServer]");
    const QStringList texts = SignIn("alice", "secret", ChooseWithEnter,
                                     [&] { emit forms->Control().OnDisconnected(0x204); });
    const QStringList& calls = forms->Control().calls;
    if (c.host) {
        EXPECT_TRUE(texts.isEmpty()) << texts.join('|').toStdString();
        EXPECT_EQ(calls.mid(0, 2),
                  (QStringList{QStringLiteral("ConnectingText=正在连接[") + c.host + "]",
                               QStringLiteral("Server=") + c.host}));
        EXPECT_TRUE(calls.contains("RDPPort=" + QString::number(c.port)))
            << calls.join('|').toStdString();
        auto rows = server.LogRows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_FALSE(rows[0][5].empty());  // the failed connection's logout time
    } else {
        ASSERT_EQ(texts.size(), 1);
        EXPECT_TRUE(texts[0].contains(QString::fromUtf8(c.named))) << texts[0].toStdString();
        EXPECT_TRUE(calls.isEmpty()) << calls.join('|').toStdString();
    }
    EXPECT_TRUE(WaitUntil([] { return Application::Instance().Terminated(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, NamedServerTest,
    ::testing::Values(NamedServer{"HostAndPort", "rdp.example:3390", "rdp.example", 3390},
                      NamedServer{"HostAlone", "rdp.example", "rdp.example", 3389},
                      NamedServer{"BracketedIpv6", "[::1]:4000", "::1", 4000},
                      NamedServer{"PortOutOfRange", "10.0.0.7:99999", nullptr, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignInTest, CancelInTheSelectionDialogDisconnectsAndEnds) {
    server.Admin({"app", "add", "DESK", "--name", "远程桌面"});
    server.Admin({"grant", "alice", "DESK"});
    StartClient();
    SignIn("alice", "secret", [] { SelectAppForm->Button1->click(); });
    EXPECT_FALSE(SelectAppForm->isVisible());
    EXPECT_FALSE(LoginForm->SocketConnection1.Connected());
    EXPECT_TRUE(Application::Instance().Terminated());
    EXPECT_TRUE(server.LogRows().empty());
}

}  // namespace
}  // namespace velmora::testing
