// The clipboard both ways and the terminal server's key pin, against a real xrdp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "settings/KeyPin.h"
#include "tests/session/ControlTestSupport.h"
#include "tests/session/XrdpFixture.h"

namespace velmora::testing {
namespace {

class XrdpSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the xrdp fixture needs root";
    }
};

// What the local clipboard holds when the session starts reaches the remote X clipboard; what a
// remote program copies then becomes the local clipboard's text; a large local copy made during
// the session reaches the remote side whole. (xrdp 0.9 passes texts above 32 KiB on through a
// path that keeps only ASCII intact, so the large one is ASCII.)
TEST_F(XrdpSessionTest, ClipboardTextCrossesBothWays) {
    XrdpFixture xrdp;
    const QString first = QStringLiteral("你好，世界");
    QString large;
    for (int i = 0; large.size() < 150000; ++i)
        large += QStringLiteral("line %1 of the copy\n").arg(i);
    QGuiApplication::clipboard()->setText(first);
    const QString remote = QStringLiteral("远程复制的文字：世界");
    SessionScript script(
        "paste() { xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null; }\n"
        // Waits for the client's offer to own the remote clipboard, notes it, then copies.
        "for i in $(seq 150); do paste > $D/first; [ -s $D/first ] && break; sleep 0.2; done\n"
        "printf '%s' '" +
        remote.toStdString() +
        "' | xclip -i -selection clipboard\n"
        // Then waits for the large local copy (the remote copy may not own the clipboard yet at
        // the first look, so only the large text counts).
        "for i in $(seq 300); do\n"
        "  paste > $D/next; [ $(wc -c < $D/next) -gt 1000 ] && break\n"
        "  sleep 0.2\n"
        "done\n"
        "mv $D/next $D/large\n"
        "sleep 60\n");
    ControlUnderTest session;
    session.Configure(xrdp.Port(), xrdp.Account(), xrdp.Password());
    session.ConnectRunning(script);
    ASSERT_TRUE(RunUntil([&] { return session.events->logins > 0; }, 20000)) << "no logon";

    ASSERT_TRUE(RunUntil([&] { return QGuiApplication::clipboard()->text() == remote; }, 30000))
        << "local clipboard: " << QGuiApplication::clipboard()->text().toStdString();
    EXPECT_EQ(script.Noted("first"), first.toStdString());
    QGuiApplication::clipboard()->setText(large);
    ASSERT_TRUE(RunUntil([&] { return !script.Noted("large").empty(); }, 30000));
    std::string pasted = script.Noted("large");
    // xrdp 0.9 hands large texts on with the closing NUL.
    if (!pasted.empty() && pasted.back() == '\0') pasted.pop_back();
    EXPECT_EQ(pasted.size(), large.toStdString().size());
    EXPECT_TRUE(pasted == large.toStdString()) << "pasted: " << pasted.substr(0, 80);
    EXPECT_EQ(session.events->disconnects, 0);
}

QImage Picture(QSize size, QColor background, QColor square) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(background);
    QPainter(&image).fillRect(5, 7, 11, 9, square);
    return image;
}

// Pictures cross too: the local one at the session's start reaches the remote X clipboard as a
// bitmap, and one copied remotely becomes the local clipboard's image.
TEST_F(XrdpSessionTest, ClipboardImagesCrossBothWays) {
    XrdpFixture xrdp;
    const QImage local = Picture(QSize(64, 48), Qt::red, Qt::green);
    const QImage remote = Picture(QSize(50, 30), Qt::blue, Qt::yellow);
    QGuiApplication::clipboard()->setImage(local);
    SessionScript script(
        "paste() { xclip -o -selection clipboard -t image/bmp 2>/dev/null; }\n"
        "for i in $(seq 150); do paste > $D/pasted.bmp; [ -s $D/pasted.bmp ] && break; sleep 0.2; "
        "done\n"
        "xclip -i -selection clipboard -t image/bmp < $D/remote.bmp\n"
        "sleep 60\n");
    ASSERT_TRUE(remote.save(QString::fromStdString(script.File("remote.bmp").string()), "BMP"));
    std::filesystem::permissions(script.File("remote.bmp"), std::filesystem::perms::all);
    ControlUnderTest session;
    session.Configure(xrdp.Port(), xrdp.Account(), xrdp.Password());
    session.ConnectRunning(script);
    ASSERT_TRUE(RunUntil([&] { return session.events->logins > 0; }, 20000)) << "no logon";

    EXPECT_TRUE(RunUntil(
        [&] {
            return QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32) ==
                   remote;
        },
        30000))
        << "local clipboard image: " << QGuiApplication::clipboard()->image().width() << "x"
        << QGuiApplication::clipboard()->image().height();
    // xrdp 0.9 writes the bitmap out 14 bytes short (it counts its own file header in the
    // length): the last bytes, the end of the top row, are lost. Every other row must be whole.
    const QImage pasted = QImage(QString::fromStdString(script.File("pasted.bmp").string()))
                              .convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(pasted.size(), local.size());
    EXPECT_EQ(pasted.copy(0, 1, 64, 47), local.copy(0, 1, 64, 47));
}

// A pinned key that the server's certificate does not carry ends the connection before the
// credentials leave: no logon attempt reaches the session manager. The right pin logs on.
TEST_F(XrdpSessionTest, ServerKeyPinDecidesWhetherCredentialsAreSent) {
    XrdpFixture xrdp;
    SessionScript script("sleep 30\n");
    const std::string rightPin = PublicKeyPinOfPem(ReadFile(xrdp.CertificateFile()));
    std::string wrongPin = rightPin;
    wrongPin[10] = wrongPin[10] == 'A' ? 'B' : 'A';

    {
        ControlUnderTest session;
        session.Configure(xrdp.Port(), xrdp.Account(), xrdp.Password());
        session.control->SetServerKeyPin(QString::fromStdString(wrongPin));
        session.ConnectRunning(script);
        ASSERT_TRUE(RunUntil([&] { return session.events->disconnects > 0; }, 15000));
        Settle();
        EXPECT_EQ(session.events->refusedServer, "127.0.0.1");
        EXPECT_EQ(session.events->lastReason, 0x204);
        EXPECT_EQ(session.events->logins, 0);
        EXPECT_EQ(xrdp.Log().find(xrdp.Account()), std::string::npos)
            << "the server saw the account:\n"
            << xrdp.Log();
    }
    ControlUnderTest session;
    session.Configure(xrdp.Port(), xrdp.Account(), xrdp.Password());
    session.control->SetServerKeyPin(QString::fromStdString(rightPin));
    session.ConnectRunning(script);
    EXPECT_TRUE(RunUntil([&] { return session.events->logins > 0; }, 20000)) << "no logon";
    EXPECT_TRUE(session.events->refusedServer.isEmpty());
    EXPECT_THROW(session.control->SetServerKeyPin("sha256/not-a-pin"), RdpControlError);
}

// xrdp refuses a wrong password by showing its own logon screen, and sends no logon notice in
// either case: the logon counts as complete only once the session's clipboard agent reports, so
// the refused one never completes and ends as a refused logon.
TEST_F(XrdpSessionTest, RefusedPasswordNeverCompletesTheLogon) {
    XrdpFixture xrdp;
    SessionScript script("sleep 60\n");
    ControlUnderTest session;
    session.Configure(xrdp.Port(), xrdp.Account(), "not-the-password");
    session.ConnectRunning(script);
    ASSERT_TRUE(RunUntil([&] { return session.events->disconnects > 0; }, 45000));
    EXPECT_EQ(session.events->logins, 0);
    EXPECT_EQ(session.events->lastReason, 0x807);
}

}  // namespace
}  // namespace velmora::testing
