// The client run by a plain user from a program folder that belongs to root, as the client
// package installs it: the login window comes up without an error, the settings go to the user's
// folder, and the next start finds them there.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/Forms.h"
#include "settings/IniFile.h"
#include "signin/TLoginForm.h"
#include "tests/client/ClientTestSupport.h"
#include "tests/common/TestSupport.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
constexpr uid_t kNobody = 65534;

// What one start of the client showed: the message boxes' texts and the user-name field.
struct StartResult {
    bool ran = false;
    std::string boxes;
    std::string userName;
};

// Starts the client's windows in a child process that has become nobody, with home as $HOME.
StartResult StartAsNobody(const fs::path& home) {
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
        std::string report;
        {
            ClientForms forms;
            ModalWatcher watcher;
            LoginForm->show();
            WaitUntil([] { return LoginForm->isVisible(); });
            WaitUntil([] { return false; }, 500);  // time for an error box to come up
            report = watcher.Texts().join('|').toStdString() + '\n' +
                     LoginForm->UserEdit->text().toStdString();
        }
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
    const size_t newline = report.find('\n');
    result.boxes = report.substr(0, newline);
    if (newline != std::string::npos) result.userName = report.substr(newline + 1);
    return result;
}

TEST(ReadOnlyProgramFolder, ThePlainUsersSettingsLiveInTheirOwnFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
    // The program folder of this test belongs to root; it holds the shipped catalogue.
    const fs::path program = CleanProgramFolder();
    const std::string shipped = ReadFile(SourceDir() / "assets" / "client.ini");
    WriteFile(program / "client.ini", shipped);
    fs::permissions(program / "client.ini", fs::perms(0644));
    TempDir home;
    fs::permissions(home.Path(), fs::perms(0755));
    ASSERT_EQ(chown(home.Path().c_str(), kNobody, kNobody), 0);
    const fs::path userCopy = home / ".config/velmora/client.ini";

    StartResult first = StartAsNobody(home.Path());
    ASSERT_TRUE(first.ran);
    EXPECT_EQ(first.boxes, "");  // no "Unable to write to ..."
    EXPECT_EQ(ReadFile(program / "client.ini"), shipped);
    ASSERT_TRUE(fs::exists(userCopy));
    IniFile copy(userCopy);
    EXPECT_EQ(copy.ReadString("AppPara", "SavePassword"), "0");
    EXPECT_EQ(copy.ReadString("ChineseGBMsg", "PleaseInput"),
              IniFile(program / "client.ini").ReadString("ChineseGBMsg", "PleaseInput"));

    // What the user's copy holds is what the next start shows.
    copy.WriteString("Default", "LastLoginUser", "张三");
    StartResult second = StartAsNobody(home.Path());
    ASSERT_TRUE(second.ran);
    EXPECT_EQ(second.boxes, "");
    EXPECT_EQ(second.userName, "张三");
    EXPECT_EQ(ReadFile(program / "client.ini"), shipped);
    CleanProgramFolder();
}

}  // namespace
}  // namespace velmora::testing
