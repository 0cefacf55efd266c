// The sign-in over TLS with the application server's key pinned by the connection profile,
// against the real application server with TLS on loopback; what an observer between the client
// and the server sees; and an impostor holding another key, relaying to the real server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/Forms.h"
#include "platform/Application.h"
#include "session/TMainForm.h"
#include "settings/Cipher.h"
#include "settings/ConnectionProfile.h"
#include "settings/IniFile.h"
#include "signin/TLoginForm.h"
#include "signin/TSelectAppForm.h"
#include "tests/broker/TlsTestServers.h"
#include "tests/client/AppServerFixture.h"
#include "tests/client/ClientTestSupport.h"
#include "tests/client/LookupServer.h"

namespace velmora::testing {
namespace {

class TlsSignInTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = CleanProgramFolder();
        lookup.Publish("ACME", {{"IP", "127.0.0.1"}});
    }

    // The real application server, with TLS under the given key pair or plain without one.
    void StartServer(const TestKeyPair* tls) {
        std::vector<std::string> options;
        if (tls)
            options = {"--tls-cert", tls->certificate.string(), "--tls-key", tls->key.string()};
        server = std::make_unique<AppServerFixture>(options);
        server->Admin({"winuser", "add", "WIN1", "--password", "win-secret"});
        server->Admin({"user", "add", "alice", "--password", "secret", "--win-user", "WIN1"});
        server->Admin({"app", "add", "A1", "--name", "记事本", "--file", "/usr/bin/xterm"});
        server->Admin({"grant", "alice", "A1"});
    }
    void TearDown() override {
        forms.reset();
        CleanProgramFolder();
    }

    void StartClient(int port, const std::string& pin) {
        IniFile serverIni(folder / "VOdavaz.dat");
        serverIni.WriteString("AppPara", "SocketPort", std::to_string(port));
        std::string body = "[IPUserCode]ACME[/IPUserCode]";
        if (!pin.empty()) body += "[TLSPin]" + pin + "[/TLSPin]";
        serverIni.WriteString("AppPara", "ConnectStr", EncodeConnectionProfile(body));
        forms = std::make_unique<ClientForms>();
        LoginForm->show();
        ASSERT_TRUE(WaitUntil([] { return LoginForm->isVisible(); }));
        LoginForm->LookupHost = lookup.Host();
    }

    // Connect as alice; a session that starts is logged in and ended at once.
    QStringList SignIn() {
        LoginForm->UserEdit->setText("alice");
        LoginForm->PassEdit->setText("secret");
        bool chosen = false, ended = false;
        ModalWatcher watcher([&](QWidget* modal) {
            if (modal == static_cast<QWidget*>(SelectAppForm) && !chosen) {
                chosen = true;
                QTimer::singleShot(
                    0, [] { QTest::keyClick(SelectAppForm->AppNameListView, Qt::Key_Return); });
            } else if (modal == static_cast<QWidget*>(MainForm) && !ended) {
                ended = true;
                QTimer::singleShot(0, [this] {
                    emit forms->Control().OnLoginComplete();
                    emit forms->Control().OnDisconnected(0);
                });
            }
        });
        LoginForm->LoginBitBtn->click();
        return watcher.Texts();
    }

    // The whole sign-in went through: the session ran and its row has a logout time.
    void ExpectCompleteSession() {
        EXPECT_TRUE(WaitUntil([] { return Application::Instance().Terminated(); }));
        EXPECT_TRUE(forms->Control().calls.contains("ClearTextPassword=win-secret"));
        auto rows = server->LogRows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][1], "alice");
        EXPECT_NE(rows[0][5], "");
    }

    // What would give an observer the password, the Windows password or the statements.
    static std::vector<std::string> Secrets() {
        return {EncryptText("secret"),
                EncryptText("win-secret"),
                "TSUsers",
                "TSWinUsers",
                "TSUserApps",
                "TSLog",
                "alice",
                "WIN1"};
    }

    std::filesystem::path folder;
    TempDir keyFolder;
    TestKeyPair keys = MakeKeyPair(keyFolder.Path(), "server");
    TestKeyPair otherKeys = MakeKeyPair(keyFolder.Path(), "other");
    LookupServer lookup;
    std::unique_ptr<AppServerFixture> server;
    std::unique_ptr<ClientForms> forms;
};

TEST_F(TlsSignInTest, APinnedClientSignsInAndAnObserverSeesNoSecret) {
    StartServer(&keys);
    RecordingRelay observer(server->Port());
    StartClient(observer.Port(), keys.pin);
    EXPECT_TRUE(SignIn().isEmpty());
    ExpectCompleteSession();
    const std::string seen = observer.Recorded();
    EXPECT_GT(seen.size(), 1000u);  // the handshake and every exchange went past it
    for (const std::string& secret : Secrets())
        EXPECT_EQ(seen.find(secret), std::string::npos) << secret;
}

// The same observer on a plain connection sees them all, so the test above can fail.
TEST_F(TlsSignInTest, WithoutAPinTheObserverSeesTheSecrets) {
    StartServer(nullptr);
    RecordingRelay observer(server->Port());
    StartClient(observer.Port(), "");
    EXPECT_TRUE(SignIn().isEmpty());
    ExpectCompleteSession();
    const std::string seen = observer.Recorded();
    for (const std::string& secret : Secrets())
        EXPECT_NE(seen.find(secret), std::string::npos) << secret;
}

// A man in the middle with a key of its own, relaying to the real server: the handshake fails
// at the client, so not one clear byte reaches the impostor.
TEST_F(TlsSignInTest, AServerWithAnotherKeyGetsNoStatement) {
    StartServer(&keys);
    TlsFront impostor(server->Port(), otherKeys);
    StartClient(impostor.Port(), keys.pin);
    EXPECT_EQ(SignIn(), QStringList{QStringLiteral("连接失败_2")});
    EXPECT_FALSE(LoginForm->SocketConnection1.Connected());
    EXPECT_TRUE(LoginForm->isVisible());
    EXPECT_TRUE(WaitUntil([&] { return impostor.FailedHandshakes() == 1; }));
    EXPECT_EQ(impostor.ClearBytesFromClients(), 0u);
}

// Neither side gives way: a client without a pin meets a TLS server, a pinned client a plain one.
TEST_F(TlsSignInTest, PlainAndTlsNeverMeet) {
    StartServer(&keys);
    StartClient(server->Port(), "");
    EXPECT_EQ(SignIn(), QStringList{QStringLiteral("连接失败_2")});
    EXPECT_FALSE(LoginForm->SocketConnection1.Connected());
    forms.reset();
    StartServer(nullptr);
    StartClient(server->Port(), keys.pin);
    EXPECT_EQ(SignIn(), QStringList{QStringLiteral("连接失败_2")});
    EXPECT_FALSE(LoginForm->SocketConnection1.Connected());
}

// velmora-admin sql over TLS: several statements on one connection, the first refusal ends it.
TEST_F(TlsSignInTest, AdminSqlRunsStatementsInOrderOverPinnedTls) {
    StartServer(&keys);
    const std::string account =
        "select * from TSUsers where UserName='alice' and Password='" + EncryptText("secret") + "'";
    const std::string winAccount = "select * from TSWinUsers where UserName='WIN1'";
    auto sql = [&](const std::string& pin, std::vector<std::string> statements) {
        std::vector<std::string> argv = {
            (BinDir() / "velmora-admin").string(),         "sql",       "--server",
            "127.0.0.1:" + std::to_string(server->Port()), "--tls-pin", pin};
        argv.insert(argv.end(), statements.begin(), statements.end());
        return RunProcess(argv);
    };

    // The server answers the Windows-account query only on a connection that the account query
    // signed in, so its rows show that both ran on one connection.
    ProcessResult both = sql(keys.pin, {account, winAccount});
    EXPECT_EQ(both.exitCode, 0) << both.err;
    const size_t first = both.out.find("alice"), second = both.out.find(EncryptText("win-secret"));
    EXPECT_NE(first, std::string::npos) << both.out;
    EXPECT_NE(second, std::string::npos) << both.out;
    EXPECT_LT(first, second);

    ProcessResult stopped = sql(keys.pin, {account, "delete from TSUsers", winAccount});
    EXPECT_EQ(stopped.exitCode, 1);
    EXPECT_NE(stopped.err.find("statement 2 of 3"), std::string::npos) << stopped.err;
    EXPECT_NE(stopped.out.find("alice"), std::string::npos);
    EXPECT_EQ(stopped.out.find("win-secret"), std::string::npos);
    EXPECT_EQ(stopped.out.find(EncryptText("win-secret")), std::string::npos);

    ProcessResult wrongKey = sql(otherKeys.pin, {account});
    EXPECT_EQ(wrongKey.exitCode, 1);
    EXPECT_NE(wrongKey.err.find("does not match"), std::string::npos) << wrongKey.err;
    EXPECT_EQ(wrongKey.out, "");
}

}  // namespace
}  // namespace velmora::testing
