// velmora-admin tls and the pins in a profile: what the tool makes is what the client reads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "settings/ConnectionProfile.h"
#include "settings/IniFile.h"
#include "settings/KeyPin.h"
#include "tests/admin/AdminRunner.h"
#include "tests/common/TestSupport.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::Admin;
using testing::ProcessResult;
using testing::ReadFile;
using testing::TempDir;

// Keeps stdout up to the first newline; with no newline, find gives npos and substr keeps the
// whole output.
std::string Line(const ProcessResult& result) {
    return result.out.substr(0, result.out.find('\n'));
}

// Runs tls make, then checks that the pin on its first line of output matches the library's
// PublicKeyPinOfPem for the written certificate, and that tls pin on the same file prints it
// again.
TEST(AdminTls, MakePinAndProfileRoundTrip) {
    TempDir dir;
    const std::string cert = (dir / "server.crt").string(), key = (dir / "server.key").string();
    ProcessResult made =
        Admin({"tls", "make", "--cert", cert, "--key", key, "--days", "30", "--name", "db.acme"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string pin = Line(made);
    EXPECT_TRUE(IsWellFormedPin(pin)) << pin;
    EXPECT_EQ(pin, PublicKeyPinOfPem(ReadFile(cert)));
    // Masking with perms::all keeps only the nine rwx bits, so the key file must be exactly owner
    // read and write (0600).
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Line(Admin({"tls", "pin", cert})), pin);

    // A second pair has another key, so another pin.
    ProcessResult other = Admin(
        {"tls", "make", "--cert", (dir / "b.crt").string(), "--key", (dir / "b.key").string()});
    ASSERT_EQ(other.exitCode, 0) << other.err;
    EXPECT_NE(Line(other), pin);

    // Builds a profile from both pins and a bracketed IPv6 RDP server, then reads it back two
    // ways: decoded through the library and printed by profile show.
    const std::string profile = (dir / "VOdavaz.dat").string();
    ProcessResult written =
        Admin({"profile", "make", "--code", "ACME", "--port", "3390", "--out", profile, "--tls-pin",
               pin, "--rdp-pin", Line(other), "--rdp-server", "[::1]:3390"});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    // The pins travel inside the encoded ConnectStr value of the AppPara section, not as separate
    // INI keys.
    DecodedProfile decoded =
        DecodeConnectionProfile(IniFile(profile).ReadString("AppPara", "ConnectStr"));
    EXPECT_EQ(decoded.userCode, "ACME");
    EXPECT_EQ(decoded.tlsPin, pin);
    EXPECT_EQ(decoded.rdpPin, Line(other));
    // profile show prints each decoded field as "Name: value" on a line of its own, hence the "\n"
    // in each search.
    ProcessResult shown = Admin({"profile", "show", profile});
    EXPECT_NE(shown.out.find("TLSPin: " + pin + "\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("RDPPin: " + Line(other) + "\n"), std::string::npos) << shown.out;
    EXPECT_EQ(decoded.rdpServer, "[::1]:3390");
    EXPECT_NE(shown.out.find("RDPServer: [::1]:3390\n"), std::string::npos) << shown.out;
}

// A certificate from a public authority has a pin like any other.
TEST(AdminTls, PinOfAnAuthorityCertificate) {
    // This bundle holds many certificates; the test demands only that the tool and the library
    // derive the same pin from the same file.
    const fs::path bundle = "/etc/ssl/certs/ca-certificates.crt";
    if (!fs::exists(bundle)) GTEST_SKIP() << "no system certificates";
    ProcessResult pinned = Admin({"tls", "pin", bundle.string()});
    ASSERT_EQ(pinned.exitCode, 0) << pinned.err;
    EXPECT_EQ(Line(pinned), PublicKeyPinOfPem(ReadFile(bundle)));
}

// Each invocation must exit non-zero and say why on stderr.
TEST(AdminTls, RefusedInput) {
    TempDir dir;
    testing::WriteFile(dir / "not.pem", "no certificate here\n");
    // 43 letters plus one "=" give the 44 characters of a base64 SHA-256 digest; substr(1) drops
    // the leading "s", so only the prefix is wrong.
    const std::string goodPin = "sha256/" + std::string(43, 'A') + "=";
    const std::vector<std::vector<std::string>> refused = {
        {"tls", "pin", (dir / "not.pem").string()},
        {"tls", "pin", (dir / "missing.pem").string()},
        {"tls", "make", "--cert", (dir / "c").string(), "--key", (dir / "k").string(), "--days",
         "0"},
        {"tls", "make", "--cert", (dir / "same").string(), "--key", (dir / "same").string()},
        {"profile", "make", "--code", "ACME", "--port", "3390", "--out", (dir / "p").string(),
         "--tls-pin", "sha256/short="},
        {"profile", "make", "--code", "ACME", "--port", "3390", "--out", (dir / "p").string(),
         "--rdp-pin", goodPin.substr(1)},
        {"profile", "make", "--code", "ACME", "--port", "3390", "--out", (dir / "p").string(),
         "--rdp-server", "::1:3390"},
        {"profile", "make", "--code", "ACME", "--port", "3390", "--out", (dir / "p").string(),
         "--rdp-server", "rdp.example:3389x"},
        {"sql", "--server", "127.0.0.1:1", "--tls-pin", "nonsense", "select 1"},
    };
    for (const auto& words : refused) {
        ProcessResult result = Admin(words);
        // The message shows the command, subcommand and last word, which is enough to tell the
        // cases apart.
        EXPECT_NE(result.exitCode, 0) << words[0] << " " << words[1] << " " << words.back();
        EXPECT_NE(result.err, "") << words.back();
    }
    // A refused profile make or tls make must not leave its output file behind.
    EXPECT_FALSE(fs::exists(dir / "p"));
    EXPECT_FALSE(fs::exists(dir / "k"));
}

}  // namespace
}  // namespace velmora
