#include "settings/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/TextCodec.h"
#include "tests/common/TestSupport.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A hand-written file in UTF-8 with '\n' line ends; Disk() turns it into GBK with the chosen end.
std::string Disk(const std::string& utf8, const std::string& eol) {
    std::string text;
    for (char c : Utf8ToGbk(utf8)) text += c == '\n' ? eol : std::string(1, c);
    return text;
}

const char* const kHandWritten =
    "; settings written by hand\n"
    "[AppPara]\n"
    "  SocketPort  =  4000  \n"
    "ConnectStr=\"a quoted value\"\n"
    "Single='x'\n"
    "Mixed=\"a'\n"
    "Inner=a \"b\" c\n"
    "Empty=\n"
    "NoEquals\n"
    "Twice=first\n"
    "Twice=second\n"
    "\n"
    "[ appPARA ]\n"
    "SocketPort=9999\n"
    "Later=only in the second section\n"
    "[远程]\n"
    "名字 = 张三 \n"
    "[S]\n"
    "乤=lower\n"  // GBK 81 61: differs from the next key only in an 'a'/'A' second byte
    "丄=upper\n"  // GBK 81 41
    "[Other]\n"
    "Key=other\n";

struct ReadCase {
    const char* section;
    const char* key;
    const char* expected;
};

class IniReadTest : public ::testing::TestWithParam<std::string> {};

TEST_P(IniReadTest, FollowsTheProfileRules) {
    TempDir dir;
    WriteFile(dir / "a.ini", Disk(kHandWritten, GetParam()));
    IniFile ini(dir / "a.ini");
    const ReadCase cases[] = {
        {"AppPara", "SocketPort", "4000"},
        {"apppara", "SOCKETPORT", "4000"},  // names match without case; the first section counts
        {"AppPara", "ConnectStr", "a quoted value"},
        {"AppPara", "Single", "x"},
        {"AppPara", "Mixed", "\"a'"},  // quotes that do not pair stay
        {"AppPara", "Inner", "a \"b\" c"},
        {"AppPara", "Empty", ""},
        {"AppPara", "NoEquals", ""},
        {"AppPara", "Twice", "first"},
        {"AppPara", "Later", ""},
        {"AppPara", "Missing", ""},
        {"Missing", "SocketPort", ""},
        {"远程", "名字", "张三"},
        {"S", "丄", "upper"},
        {"S", "乤", "lower"},
        {"OTHER", "key", "other"},
        {"Other", "; settings written by hand", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key), c.expected) << c.section << "." << c.key;
}

INSTANTIATE_TEST_SUITE_P(LineEnds, IniReadTest, ::testing::Values("\r\n", "\n"),
                         [](const auto& info) { return info.param == "\n" ? "LF" : "CRLF"; });

TEST(IniFile, ValuesAreCutAt2047GbkBytes) {
    TempDir dir;
    std::string ascii(3000, 'x');
    std::string chinese;
    for (int i = 0; i < 1500; ++i) chinese += "汉";  // 3000 bytes in GBK, 4500 in UTF-8
    WriteFile(dir / "a.ini",
              Utf8ToGbk("[A]\r\nAscii=" + ascii + "\r\nChinese=" + chinese + "\r\n"));
    IniFile ini(dir / "a.ini");
    EXPECT_EQ(ini.ReadString("A", "Ascii"), std::string(2047, 'x'));
    // 2047 bytes hold 1023 whole characters; the half character at the end is dropped.
    std::string expected;
    for (int i = 0; i < 1023; ++i) expected += "汉";
    EXPECT_EQ(ini.ReadString("A", "Chinese"), expected);
}

TEST(IniFile, MissingFileReadsEmptyAndStaysMissing) {
    TempDir dir;
    IniFile ini(dir / "none.ini");
    EXPECT_EQ(ini.ReadString("AppPara", "SocketPort"), "");
    EXPECT_FALSE(fs::exists(dir / "none.ini"));
}

TEST(IniFile, WritesChangeOnlyTheirLine) {
    TempDir dir;
    const std::string before =
        "; keep me\r\n"
        "[AppPara]\r\n"
        "  socketport = 1 \r\n"
        "Other=stays\r\n"
        "\r\n"
        "[Default]\r\n"
        "# not a key either\r\n"
        "LastLoginUser=old\r\n";
    WriteFile(dir / "a.ini", before);
    IniFile ini(dir / "a.ini");
    ini.WriteString("APPPARA", "SocketPort", "4000");  // existing key keeps its spelling
    ini.WriteString("AppPara", "Password", "");        // new key: after the section's last line
    ini.WriteString("Default", "LastLoginUser", "");   // written empty: the key stays
    ini.WriteString("新节", "名字", "张三");           // new section at the end, in GBK
    const std::string after =
        "; keep me\r\n"
        "[AppPara]\r\n"
        "socketport=4000\r\n"
        "Other=stays\r\n"
        "Password=\r\n"
        "\r\n"
        "[Default]\r\n"
        "# not a key either\r\n"
        "LastLoginUser=\r\n" +
        Utf8ToGbk("[新节]\r\n名字=张三\r\n");
    EXPECT_EQ(ReadFile(dir / "a.ini"), after);
    EXPECT_EQ(ini.ReadString("新节", "名字"), "张三");
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(IniFile, KeepsTheLineEndsOfTheFile) {
    TempDir dir;
    WriteFile(dir / "lf.ini", "[A]\nX=1\n[B]\nY=2");  // LF, and no line break at the very end
    IniFile ini(dir / "lf.ini");
    ini.WriteString("B", "Z", "3");
    ini.WriteString("A", "X", "one");
    EXPECT_EQ(ReadFile(dir / "lf.ini"), "[A]\nX=one\n[B]\nY=2\nZ=3\n");
}

TEST(IniFile, WriteCreatesFileSectionAndKey) {
    TempDir dir;
    IniFile ini(dir / "new.ini");
    ini.WriteString("AppPara", "SavePassword", "0");
    ini.WriteString("AppPara", "Password", "");
    EXPECT_EQ(ReadFile(dir / "new.ini"), "[AppPara]\r\nSavePassword=0\r\nPassword=\r\n");
}

TEST(IniFile, LineBreaksInNamesOrValuesAreRefused) {
    TempDir dir;
    IniFile ini(dir / "a.ini");
    EXPECT_THROW(ini.WriteString("A", "User", "bob\r\n[AppPara]\r\nPassword=x"),
                 std::invalid_argument);
    EXPECT_THROW(ini.WriteString("A\nB", "User", "bob"), std::invalid_argument);
    EXPECT_FALSE(fs::exists(dir / "a.ini"));
}

TEST(IniFile, AnExistingFileKeepsItsPermissions) {
    TempDir dir;
    WriteFile(dir / "a.ini", "[A]\r\nX=1\r\n");
    fs::permissions(dir / "a.ini", fs::perms(0640));
    IniFile(dir / "a.ini").WriteString("A", "X", "2");
    EXPECT_EQ(fs::status(dir / "a.ini").permissions(), fs::perms(0640));
}

TEST(IniFile, WritingThroughASymbolicLinkUpdatesItsTarget) {
    TempDir dir;
    WriteFile(dir / "real.ini", "[A]\r\nX=1\r\n");
    fs::create_symlink(dir / "real.ini", dir / "link.ini");
    IniFile(dir / "link.ini").WriteString("A", "X", "2");
    EXPECT_TRUE(fs::is_symlink(dir / "link.ini"));
    EXPECT_EQ(ReadFile(dir / "real.ini"), "[A]\r\nX=2\r\n");
}

// Each way of refusing a write that holds for the superuser too (the tests run as root, where
// plain permission bits on a folder stop nothing).
class RefusedWrite : public ::testing::Test {
  protected:
    void TearDown() override {
        if (!immutable_.empty()) std::system(("chattr -i '" + immutable_.string() + "'").c_str());
    }
    static void ExpectRefused(const fs::path& path, const std::string& contentBefore) {
        IniFile ini(path);
        try {
            ini.WriteString("AppPara", "SavePassword", "0");
            ADD_FAILURE() << "the write to " << path << " was not refused";
        } catch (const IniWriteError& error) {
            EXPECT_EQ(std::string(error.what()), "Unable to write to " + path.string());
        }
        if (fs::is_regular_file(path)) {
            EXPECT_EQ(ReadFile(path), contentBefore);
        }
    }
    fs::path immutable_;
};

TEST_F(RefusedWrite, ParentIsARegularFile) {
    TempDir dir;
    WriteFile(dir / "plain", "x");
    ExpectRefused(dir / "plain" / "client.ini", "");
}

TEST_F(RefusedWrite, MissingFolder) {
    TempDir dir;
    ExpectRefused(dir / "no-such-folder" / "client.ini", "");
}

TEST_F(RefusedWrite, PathIsAFolder) {
    TempDir dir;
    fs::create_directory(dir / "client.ini");
    ExpectRefused(dir / "client.ini", "");
}

TEST_F(RefusedWrite, ReadOnlyFile) {
    TempDir dir;
    WriteFile(dir / "client.ini", "[AppPara]\r\nSavePassword=1\r\n");
    fs::permissions(dir / "client.ini", fs::perms(0444));
    ExpectRefused(dir / "client.ini", "[AppPara]\r\nSavePassword=1\r\n");
}

// A file that exists but cannot be read must not be replaced by the one key written. Root reads
// everything, so the write runs in a child that has given up root for the nobody account.
TEST_F(RefusedWrite, UnreadableFileKeepsItsContent) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
    TempDir dir;
    const uid_t nobody = 65534;
    const std::string before = "[AppPara]\r\nSavePassword=1\r\n[ChineseGBMsg]\r\nPleaseInput=x\r\n";
    WriteFile(dir / "client.ini", before);
    ASSERT_EQ(chown(dir.Path().c_str(), nobody, nobody), 0);
    ASSERT_EQ(chown((dir / "client.ini").c_str(), nobody, nobody), 0);
    fs::permissions(dir / "client.ini", fs::perms(0200));
    pid_t child = fork();
    if (child == 0) {
        if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(3);
        try {
            IniFile(dir / "client.ini").WriteString("AppPara", "SavePassword", "0");
        } catch (const IniWriteError&) {
            _exit(0);
        }
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write was not refused";
    EXPECT_EQ(ReadFile(dir / "client.ini"), before);
}

TEST_F(RefusedWrite, ImmutableFile) {
    TempDir dir;
    WriteFile(dir / "client.ini", "[AppPara]\r\nSavePassword=1\r\n");
    if (std::system(("chattr +i '" + (dir / "client.ini").string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "this file system has no immutable files";
    immutable_ = dir / "client.ini";
    ExpectRefused(dir / "client.ini", "[AppPara]\r\nSavePassword=1\r\n");
}

}  // namespace
}  // namespace velmora
