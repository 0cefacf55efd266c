#include "settings/IniFile.h"

#include <gtest/gtest.h>
#include <iconv.h>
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

// A hand-written file in UTF-8 with '\n' line ends; Disk() turns it into GBK with the chosen end,
// or, for a form "utf16:<end>", into a Unicode file (UTF-16LE after its byte-order mark).
std::string Disk(const std::string& utf8, const std::string& form) {
    const bool utf16 = form.rfind("utf16:", 0) == 0;
    const std::string eol = utf16 ? form.substr(6) : form;
    std::string text;
    for (char c : utf16 ? utf8 : Utf8ToGbk(utf8)) text += c == '\n' ? eol : std::string(1, c);
    return utf16 ? "\xFF\xFE" + Utf8ToUtf16Le(text) : text;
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

// A lone carriage return ends a line as a line feed does; a file that opens with the UTF-16LE
// byte-order mark follows the same rules.
INSTANTIATE_TEST_SUITE_P(FileForms, IniReadTest,
                         ::testing::Values("\r\n", "\n", "\r", "utf16:\r\n", "utf16:\r"),
                         [](const auto& info) {
                             std::string name;
                             for (char c : info.param)
                                 name += c == '\r'   ? "CR"
                                         : c == '\n' ? "LF"
                                         : c == ':'  ? "_"
                                                     : std::string(1, c);
                             return name;
                         });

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

// Writes into files of the forms a hand or another system may leave: each keeps its encoding and
// line ends, and every byte of the lines not written.
TEST(IniFile, WritesKeepTheFormOfTheFile) {
    // GBK user-defined characters: AAA1, A140 and FEFE.
    const std::string userDefined = "\xAA\xA1\xA1\x40\xFE\xFE";
    struct Case {
        const char* name;
        std::string before;
        const char* section;
        const char* key;
        std::string value;
        std::string after;
    };
    const Case cases[] = {
        {"unicode file, existing key and a character GBK lacks on another line",
         Disk("[A]\nX=1\nNote=ħ€😀\n", "utf16:\r\n"), "A", "X", "二",
         Disk("[A]\nX=二\nNote=ħ€😀\n", "utf16:\r\n")},
        {"unicode file, new section", Disk("[A]\nX=1", "utf16:\r\n"), "名", "K", "值",
         Disk("[A]\nX=1\n[名]\nK=值\n", "utf16:\r\n")},
        {"lone carriage returns", "[A]\rX=1\r[B]\rY=2\r", "A", "Z", "3",
         "[A]\rX=1\rZ=3\r[B]\rY=2\r"},
        {"mixed line ends keep theirs", "[A]\r\nX=1\rY=2\n", "A", "Y", "two",
         "[A]\r\nX=1\rY=two\n"},
        {"user-defined GBK characters written back", "[A]\r\nX=\r\n", "A", "X",
         GbkToUtf8(userDefined), "[A]\r\nX=" + userDefined + "\r\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        WriteFile(dir / "a.ini", c.before);
        IniFile ini(dir / "a.ini");
        ini.WriteString(c.section, c.key, c.value);
        EXPECT_EQ(ReadFile(dir / "a.ini"), c.after) << c.name;
        EXPECT_EQ(ini.ReadString(c.section, c.key), c.value) << c.name;
    }

    // A value read and written back leaves the file as it was.
    TempDir dir;
    const std::string file = "[A]\r\nX=" + userDefined + "\xB0\xA1\r\n";
    WriteFile(dir / "a.ini", file);
    IniFile ini(dir / "a.ini");
    const std::string read = ini.ReadString("A", "X");
    EXPECT_EQ(read, "\uE000\uE4C6\uE4C5啊");
    ini.WriteString("A", "X", read);
    EXPECT_EQ(ReadFile(dir / "a.ini"), file);
}

std::string Gb18030ToUtf8(const std::string& bytes) {
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    char out[16] = {};
    char* in = const_cast<char*>(bytes.data());
    char* to = out;
    size_t inLeft = bytes.size(), outLeft = sizeof out;
    const size_t rc = iconv(cd, &in, &inLeft, &to, &outLeft);
    iconv_close(cd);
    return rc == size_t(-1) ? "" : std::string(out, to);
}

// Every character of GBK's three user-defined areas maps to the Private Use Area and back, as
// code page 936 maps it; glibc's GB18030 converter, which maps these areas the same way, is the
// reference. The characters around the areas keep their meaning.
TEST(TextCodec, UserDefinedAreasMapToThePrivateUseArea) {
    int checked = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            const bool userDefined =
                (lead >= 0xAA && lead <= 0xAF && trail >= 0xA1) ||
                (lead >= 0xF8 && trail >= 0xA1) ||
                (lead >= 0xA1 && lead <= 0xA7 && trail <= 0xA0 && trail != 0x7F);
            if (!userDefined) continue;
            const std::string gbk{char(lead), char(trail)};
            const std::string utf8 = GbkToUtf8(gbk);
            EXPECT_EQ(utf8, Gb18030ToUtf8(gbk)) << std::hex << lead << ' ' << trail;
            EXPECT_EQ(Utf8ToGbk(utf8), gbk) << std::hex << lead << ' ' << trail;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 1894);  // U+E000 to U+E765
    EXPECT_EQ(GbkToUtf8("\xAA\xA1\xAF\xFE\xF8\xA1\xA1\x40\xA7\xA0"),
              "\uE000\uE233\uE234\uE4C6\uE765");
    EXPECT_EQ(GbkToUtf8("\xA1\xA1\xA7\xA1\xB0\xA1"), "\u3000\u0410啊");  // GB2312 neighbours
    EXPECT_EQ(Utf8ToGbk("\uE766"), "?");  // past the areas: GBK has no such character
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
