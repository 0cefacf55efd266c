/*
 * Runs velmora-admin as a child process and checks its output against the project's own library
 * calls: EncryptText, DecodeConnectionProfile, ReadLookupFile and Utf8ToGbk. What the tool writes
 * must therefore be what the client code reads. The tests cover the cipher commands, profile make
 * and show, and lookup publish, including a real download through the nginx fixture. They also
 * cover help text and argument parsing. The exit codes expected throughout are 0 for success, 1
 * when the work itself fails, and 2 for a usage error, with stdout left empty on any failure.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/TextCodec.h"
#include "settings/Cipher.h"
#include "settings/ConnectionProfile.h"
#include "settings/IniFile.h"
#include "signin/LookupFile.h"
#include "support/SystemHelpers.h"
#include "tests/admin/AdminRunner.h"
#include "tests/common/TestSupport.h"
#include "tests/settings/NginxFixture.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::Admin;
using testing::ProcessResult;
using testing::ReadFile;
using testing::TempDir;
using testing::Words;

// Each text follows "--" so that even "--looks-like-an-option" is taken as the text; the empty
// string must round-trip too.
TEST(AdminCipher, EncryptAndDecryptRoundTrip) {
    for (const std::string clear : {"secret", "张三的密码", "--looks-like-an-option", ""}) {
        ProcessResult encrypted = Admin({"encrypt", "--", clear});
        ASSERT_EQ(encrypted.exitCode, 0) << encrypted.err;
        EXPECT_EQ(encrypted.out, EncryptText(clear) + "\n");
        // Drops only the trailing newline; even for empty input the output holds at least "\n", so
        // size minus one cannot underflow.
        std::string cipher = encrypted.out.substr(0, encrypted.out.size() - 1);
        ProcessResult decrypted = Admin({"decrypt", "--", cipher});
        EXPECT_EQ(decrypted.exitCode, 0) << decrypted.err;
        EXPECT_EQ(decrypted.out, clear + "\n");
    }
}

// With --stdin only the first line is used and its CRLF is removed, so "pass word\r\nnot this\n"
// encrypts just "pass word".
TEST(AdminCipher, EncryptReadsTheTextFromStandardInput) {
    ProcessResult encrypted = Admin({"encrypt", "--stdin"}, "pass word\r\nnot this\n");
    ASSERT_EQ(encrypted.exitCode, 0) << encrypted.err;
    EXPECT_EQ(encrypted.out, EncryptText("pass word") + "\n");
    // Empty input is a failed operation (1), while combining --stdin with a text argument is a
    // usage error (2).
    EXPECT_EQ(Admin({"encrypt", "--stdin"}).exitCode, 1);  // nothing to read
    EXPECT_EQ(Admin({"encrypt", "--stdin", "text"}).exitCode, 2);
}

// Changes one character of a valid cipher: 'A' becomes 'B' and anything else becomes 'A', so the
// text always differs. Tampered, garbage and empty input must all fail with stderr only.
TEST(AdminCipher, UndecryptableTextPrintsNothing) {
    std::string cipher = EncryptText("secret");
    cipher[3] = cipher[3] == 'A' ? 'B' : 'A';
    for (const std::string& text : {cipher, std::string("garbage"), std::string("")}) {
        ProcessResult result = Admin({"decrypt", "--", text});
        EXPECT_NE(result.exitCode, 0) << text;
        EXPECT_EQ(result.out, "") << text;
        EXPECT_NE(result.err, "") << text;
    }
}

// profile make writes SocketPort and an encoded ConnectStr under AppPara; profile show prints the
// port first and then each decoded field.
TEST(AdminProfile, MakeWritesADecodableSettingsFileAndShowReadsIt) {
    TempDir dir;
    const fs::path file = dir / "VOdavaz.dat";
    ProcessResult made =
        Admin({"profile", "make", "--code", "ACME-01", "--port", "4000", "--out", file.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    IniFile ini(file);
    EXPECT_EQ(ini.ReadString("AppPara", "SocketPort"), "4000");
    const std::string connectStr = ini.ReadString("AppPara", "ConnectStr");
    EXPECT_EQ(DecodeConnectionProfile(connectStr).userCode, "ACME-01");

    ProcessResult shown = Admin({"profile", "show", file.string()});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    // Only fields present in the profile are listed, here just IPUserCode.
    EXPECT_EQ(shown.out, "SocketPort: 4000\nIPUserCode: ACME-01\n");

    // A second profile for the same customer has a key of its own.
    ASSERT_EQ(
        Admin({"profile", "make", "--code", "ACME-01", "--port", "4000", "--out", file.string()})
            .exitCode,
        0);
    // The second make overwrites the same file, and the new ConnectStr must differ even though
    // code and port are unchanged.
    EXPECT_NE(IniFile(file).ReadString("AppPara", "ConnectStr"), connectStr);
}

// Writes a profile by hand with CRLF lines and a body of [Tag]value[/Tag] pairs. show lists the
// pairs in order and masks IPPassword.
TEST(AdminProfile, ShowHidesPasswordsAndRefusesBrokenProfiles) {
    TempDir dir;
    const std::string body =
        "[IPServer]db1[/IPServer][IPPassword]hunter2[/IPPassword]"
        "[IPUserCode]ACME[/IPUserCode]";
    testing::WriteFile(dir / "VOdavaz.dat", "[AppPara]\r\nSocketPort=1\r\nConnectStr=" +
                                                EncodeConnectionProfile(body) + "\r\n");
    ProcessResult shown = Admin({"profile", "show", (dir / "VOdavaz.dat").string()});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_EQ(shown.out, "SocketPort: 1\nIPServer: db1\nIPPassword: (hidden)\nIPUserCode: ACME\n");

    // An undecodable ConnectStr and a missing file are both exit 1, and stderr must name the path
    // given.
    testing::WriteFile(dir / "broken.dat", "[AppPara]\r\nSocketPort=1\r\nConnectStr=xyz\r\n");
    for (const fs::path& file : {dir / "broken.dat", dir / "missing.dat"}) {
        ProcessResult result = Admin({"profile", "show", file.string()});
        EXPECT_EQ(result.exitCode, 1) << file;
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(file.string()), std::string::npos) << result.err;
    }
}

// publish writes ROOT/ip/CODE.txt in GBK. Without a notice only IP is written; --notice adds
// ShowMsg=1 and Msg; --end also writes MsgType=1 before Msg. A notice with edge blanks or quotes
// is wrapped in quotes on disk.
TEST(AdminLookup, PublishWritesTheLookupFileInGbk) {
    TempDir root;
    struct Case {
        std::vector<std::string> extra;
        std::string expected;  // UTF-8 here, GBK on disk
    };
    const Case cases[] = {
        {{}, "[AppPara]\r\nIP=10.0.0.7\r\n"},
        {{"--notice", "系统维护"}, "[AppPara]\r\nIP=10.0.0.7\r\nShowMsg=1\r\nMsg=系统维护\r\n"},
        {{"--notice", "服务已停止", "--end"},
         "[AppPara]\r\nIP=10.0.0.7\r\nShowMsg=1\r\nMsgType=1\r\nMsg=服务已停止\r\n"},
        {{"--notice", " \"引号\" "},
         "[AppPara]\r\nIP=10.0.0.7\r\nShowMsg=1\r\nMsg=\" \"引号\" \"\r\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"lookup", "publish", "--root", root.Path().string(),
                                         "--code", "ACME",    "--ip",   "10.0.0.7"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ProcessResult result = Admin(args);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // The expected text is converted to GBK so the raw bytes can be compared.
        EXPECT_EQ(ReadFile(root / "ip" / "ACME.txt"), Utf8ToGbk(c.expected));
        // Each run overwrites the one file, and the ip folder must hold exactly one entry
        // afterwards, so no extra file is left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(root / "ip"), fs::directory_iterator()), 1);
    }
    // The reader gets the notice back exactly, blanks and quotes included.
    EXPECT_EQ(ReadLookupFile(root / "ip" / "ACME.txt").msg, " \"引号\" ");

    // --ip also takes host names and bare IPv6 addresses, and the reader returns them unchanged.
    for (const std::string address : {"rdp-1.example.com", "2001:db8::7", "localhost"}) {
        ProcessResult result = Admin({"lookup", "publish", "--root", root.Path().string(), "--code",
                                      "ACME", "--ip", address});
        EXPECT_EQ(result.exitCode, 0) << address << ": " << result.err;
        EXPECT_EQ(ReadLookupFile(root / "ip" / "ACME.txt").ip, address);
    }
}

// Publishes into the nginx fixture's root, then downloads through the client's URL builder with a
// random query value. MsgType stays empty without --end. The access log must show a 200 for
// /ip/C7.txt with that value as "a".
TEST(AdminLookup, APublishedFileIsWhatTheClientDownloads) {
    testing::NginxServer web;
    ProcessResult published = Admin({"lookup", "publish", "--root", web.Root().string(), "--code",
                                     "C7", "--ip", "127.0.0.1", "--notice", "今晚维护"});
    ASSERT_EQ(published.exitCode, 0) << published.err;
    TempDir app;
    const int query = DrawQueryValue();
    ASSERT_TRUE(DownloadFile(BuildLookupUrl(web.Host(), "ip", "C7", query), app / "ip.txt"));
    LookupFile file = ReadLookupFile(app / "ip.txt");
    EXPECT_EQ(file.ip, "127.0.0.1");
    EXPECT_EQ(file.showMsg, "1");
    EXPECT_EQ(file.msgType, "");
    EXPECT_EQ(file.msg, "今晚维护");
    EXPECT_TRUE(web.Logged("200 \"GET /ip/C7.txt?a=" + std::to_string(query) + " HTTP/1.1\""))
        << web.AccessLog();
}

// The "--opt value" and "--opt=value" forms must give byte-identical files. Only the first "="
// splits, so the notice keeps its own "=b".
TEST(AdminLookup, OptionsMayCarryTheirValueAfterAnEqualSign) {
    TempDir spaced, joined;
    ProcessResult first = Admin({"lookup", "publish", "--root", spaced.Path().string(), "--code",
                                 "ACME", "--ip", "10.0.0.7", "--notice", "a=b 维护", "--end"});
    ProcessResult second = Admin({"lookup", "publish", "--root=" + joined.Path().string(),
                                  "--code=ACME", "--ip=10.0.0.7", "--notice=a=b 维护", "--end"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(ReadFile(joined / "ip" / "ACME.txt"), ReadFile(spaced / "ip" / "ACME.txt"));
    EXPECT_EQ(ReadLookupFile(joined / "ip" / "ACME.txt").msg, "a=b 维护");
}

// regex_match covers the whole output: the name, a version of two or more dotted numbers, and one
// newline.
TEST(AdminCommands, VersionIsTheProjectVersion) {
    ProcessResult version = Admin({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(
        std::regex_match(version.out, std::regex("velmora-admin [0-9]+\\.[0-9]+(\\.[0-9]+)*\n")))
        << version.out;
}

// Every command that the tool's own help lists explains itself with --help.
TEST(AdminCommands, EveryListedCommandHasHelp) {
    // Collects each command from the top-level help as a lowercase word indented two spaces and
    // followed by a blank, then searches again in the text after each match.
    ProcessResult usage = Admin({"--help"});
    ASSERT_EQ(usage.exitCode, 0);
    std::smatch match;
    std::string rest = usage.out;
    std::vector<std::string> commands;
    while (std::regex_search(rest, match, std::regex("\n  ([a-z]+) "))) {
        commands.push_back(match[1]);
        rest = match.suffix();
    }
    // A floor on the count catches a change of layout that would make the scrape find almost
    // nothing.
    EXPECT_GE(commands.size(), 15u) << usage.out;
    for (const std::string& command : commands) {
        ProcessResult help = Admin({command, "--help"});
        EXPECT_EQ(help.exitCode, 0) << command;
        // rfind with position 0 only checks the prefix, so each help must start with its own usage
        // line.
        EXPECT_EQ(help.out.rfind("usage: velmora-admin " + command, 0), 0u) << help.out;
    }
}

// Every group's help comes from the command table, whichever way it is asked for.
TEST(AdminCommands, HelpOfATopic) {
    // Asking help for the group, "help user", or one subcommand's --help must all print the same
    // whole-group text.
    const std::string userHelp = Admin({"user", "--help"}).out;
    EXPECT_EQ(userHelp.rfind("usage: velmora-admin user add NAME --win-user WIN", 0), 0u)
        << userHelp;
    EXPECT_NE(userHelp.find("velmora-admin user lock NAME [--reason TEXT]"), std::string::npos);
    EXPECT_NE(userHelp.find("--password-stdin"), std::string::npos);
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"help", "user"}, {"user", "list", "--help"}}) {
        ProcessResult help = Admin(words);
        EXPECT_EQ(help.exitCode, 0) << Words(words);
        EXPECT_EQ(help.out, userHelp) << Words(words);
    }
    // Each note once, and only where an option of the group needs it.
    EXPECT_EQ(userHelp.find("PASSWORD:"), userHelp.rfind("PASSWORD:"));
    EXPECT_EQ(Admin({"help", "app"}).out.find("PASSWORD:"), std::string::npos);
    // An unknown help topic is a usage error.
    EXPECT_EQ(Admin({"help", "nothing"}).exitCode, 2);
}

TEST(AdminCommands, HelpAndBadArguments) {
    // --help at every level, from the tool to a single subcommand, exits 0 with a usage line.
    for (const std::vector<std::string>& help : {std::vector<std::string>{"--help"},
                                                 {"encrypt", "--help"},
                                                 {"decrypt", "--help"},
                                                 {"profile", "--help"},
                                                 {"profile", "make", "--help"},
                                                 {"profile", "show", "--help"},
                                                 {"lookup", "--help"},
                                                 {"lookup", "publish", "--help"}}) {
        ProcessResult result = Admin(help);
        EXPECT_EQ(result.exitCode, 0) << help.front() << " " << help.back();
        EXPECT_NE(result.out.find("usage: velmora-admin"), std::string::npos) << result.out;
    }
    TempDir root;
    const std::string dir = root.Path().string();
    // Each case is a usage error. Among them are a missing --port, a port above 65535 or not
    // numeric, and codes with "/" or a leading dot. Others are --end without --notice, a newline
    // in the notice, and --ip given a port, brackets, an octet over 255, a leading "-", or no
    // value. Flags with values, misspelled, repeated or short options, and options of another
    // command are refused too.
    const std::vector<std::vector<std::string>> bad = {
        {"encrypt"},
        {"encrypt", "a", "b"},
        {"encrypt", "--", "pass\xF0\x9F\x98\x80word"},  // a character GBK cannot hold
        {"encrypt", "--MySecret"},
        {"decrypt", "--unknown"},
        {"profile"},
        {"profile", "delete"},
        {"profile", "make", "--code", "ACME", "--out", dir + "/x.dat"},
        {"profile", "make", "--code", "a/b", "--port", "1", "--out", dir + "/x.dat"},
        {"profile", "make", "--code", "ACME", "--port", "70000", "--out", dir + "/x.dat"},
        {"profile", "make", "--code", "ACME", "--port", "4x", "--out", dir + "/x.dat"},
        {"profile", "show"},
        {"lookup", "publish", "--root", dir, "--code", "../up", "--ip", "1.2.3.4"},
        {"lookup", "publish", "--root", dir, "--code", ".hidden", "--ip", "1.2.3.4"},
        {"lookup", "publish", "--root", dir, "--code", "A", "--ip", "1.2.3.4", "--end"},
        {"lookup", "publish", "--root", dir, "--code", "A", "--ip", "1.2.3.4", "--notice", "a\nb"},
        {"lookup", "publish", "--root", dir, "--code", "A", "--ip", "a b"},
        {"lookup", "publish", "--root", dir + "/missing", "--code", "A", "--ip", "1.2.3.4"},
        {"lookup", "publish", "--root", dir, "--code", "A"},
        {"lookup", "publish", "--root=" + dir, "--code=A", "--ip"},
        {"lookup", "publish", "--root=" + dir, "--code=A", "--ip", "--notice=x"},
        {"lookup", "publish", "--root=" + dir, "--code=A", "--ip=1.2.3.4", "--end=yes"},
        {"lookup", "publish", "--roo=" + dir, "--code=A", "--ip=1.2.3.4"},
        {"lookup", "publish", "--root", dir, "--root", dir, "--code=A", "--ip=1.2.3.4"},
        {"lookup", "publish", "--root", dir, "-c", "A", "--ip=1.2.3.4"},
        {"lookup", "publish", "--root", dir, "--code", "A", "--ip", "127.0.0.1:4500"},
        {"lookup", "publish", "--root", dir, "--code", "A", "--ip", "[::1]"},
        {"lookup", "publish", "--root", dir, "--code", "A", "--ip", "999.1.2.3"},
        {"lookup", "publish", "--root", dir, "--code", "A", "--ip", "-bad.example"},
        {"lookup", "publish", "--root", dir, "--code", "A", "--ip", "1.2.3.4", "--port", "1"},
        // An option of another command of the group, or of another group, is refused.
        {"profile", "show", dir + "/x.dat", "--code", "A"},
        {"init", "--format", "csv"},
        {"sql", "select 1"},
        {"unknown"},
    };
    for (const auto& args : bad) {
        ProcessResult result = Admin(args);
        std::string line;
        for (const auto& word : args) line += word + " ";
        EXPECT_EQ(result.exitCode, 2) << line;
        EXPECT_EQ(result.out, "") << line;
        EXPECT_NE(result.err, "") << line;
        // The "--MySecret" case checks that the rejected word is never echoed to stderr.
        EXPECT_EQ(result.err.find("MySecret"), std::string::npos) << "a secret was repeated";
    }
    // Refused commands must not create their output file.
    EXPECT_FALSE(fs::exists(root / "x.dat"));
    EXPECT_FALSE(fs::exists(root / "ip" / "A.txt"));
}

}  // namespace
}  // namespace velmora
