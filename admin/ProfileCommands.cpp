#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "admin/ArgumentChecks.h"
#include "admin/Commands.h"
#include "admin/Options.h"
#include "settings/AtomicFile.h"
#include "settings/ClientSettings.h"
#include "settings/ConnectionProfile.h"
#include "settings/IniFile.h"
#include "settings/KeyPin.h"

namespace velmora::admin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProfileHelp =
    "usage: velmora-admin profile make --code CODE --port PORT --out FILE\n"
    "                                  [--tls-pin PIN] [--rdp-pin PIN]\n"
    "       velmora-admin profile show FILE\n"
    "\n"
    "make  writes the settings file of an installation (VOdavaz.dat): the application server's\n"
    "      port and the encrypted connection profile naming the customer CODE, sealed with a\n"
    "      fresh random profile key. An existing FILE is replaced.\n"
    "      --tls-pin: the client talks to the application server over TLS only, and only to a\n"
    "      server whose key has this pin ('velmora-admin tls make' or 'tls pin' prints it).\n"
    "      --rdp-pin: the terminal server's certificate must carry the key of this pin.\n"
    "show  decodes FILE and prints the port and the tags of the profile (passwords hidden).\n";

// The client reads at most this many bytes of a value.
constexpr size_t kMaxValueBytes = 2047;

struct Tag {
    const char* name;
    bool secret;
};
constexpr Tag kTags[] = {{"IPServer", false},  {"IPDB", false},       {"IPUserName", false},
                         {"IPPassword", true}, {"IPUserCode", false}, {"TLSPin", false},
                         {"RDPPin", false}};

// A pin names a key; a mistyped one would lock every client out, so it is checked here.
std::string PinTag(const Options& options, const std::string& option, const std::string& tag) {
    if (!options.Has(option)) return "";
    const std::string& pin = options.Required(option);
    if (!IsWellFormedPin(pin))
        throw UsageError("--" + option + " '" + pin +
                         "' is not a pin (sha256/ and 44 characters of base64)");
    return "[" + tag + "]" + pin + "[/" + tag + "]";
}

int Make(const Args& args) {
    Options options(args, {"code", "port", "out", "tls-pin", "rdp-pin"});
    if (options.Help()) {
        std::fputs(kProfileHelp, stdout);
        return 0;
    }
    options.ExpectPositional(0, "no words besides the options");
    const std::string& code = options.Required("code");
    const std::string& port = options.Required("port");
    fs::path out = options.Required("out");
    CheckCustomerCode(code);
    CheckPort(port);

    const std::string tlsPin = PinTag(options, "tls-pin", "TLSPin");
    const std::string rdpPin = PinTag(options, "rdp-pin", "RDPPin");

    std::string connectStr =
        EncodeConnectionProfile("[IPUserCode]" + code + "[/IPUserCode]" + tlsPin + rdpPin);
    if (connectStr.size() > kMaxValueBytes)
        throw std::runtime_error("the profile is longer than the client reads");
    DecodedProfile decoded = DecodeConnectionProfile(connectStr);
    if (decoded.userCode != code || decoded.tlsPin != options.Value("tls-pin") ||
        decoded.rdpPin != options.Value("rdp-pin"))
        throw std::runtime_error("the profile does not decode to what was written");
    // Profile and port are ASCII, so the text is the same in GBK.
    std::string content =
        "[AppPara]\r\nSocketPort=" + port + "\r\nConnectStr=" + connectStr + "\r\n";
    if (!ReplaceFileContents(out, content)) throw IniWriteError(fs::absolute(out));
    std::printf("wrote %s for customer %s, port %s\n", out.c_str(), code.c_str(), port.c_str());
    return 0;
}

int Show(const Args& args) {
    Options options(args, {});
    if (options.Help()) {
        std::fputs(kProfileHelp, stdout);
        return 0;
    }
    options.ExpectPositional(1, "FILE");
    fs::path file = options.Positional().front();
    if (!fs::is_regular_file(file)) throw std::runtime_error(file.string() + ": no such file");
    IniFile serverIni(file);
    std::string port = serverIni.ReadString("AppPara", "SocketPort");
    DecodedProfile profile = DecodeConnectionProfile(serverIni.ReadString("AppPara", "ConnectStr"));
    if (profile.profileText.empty())
        throw std::runtime_error(file.string() + ": the connection profile does not decode");
    std::printf("SocketPort: %s\n", port.c_str());
    for (const Tag& tag : kTags) {
        std::string open = std::string("[") + tag.name + "]";
        if (profile.profileText.find(open) == std::string::npos) continue;
        std::string value =
            GetTagValue(profile.profileText, open, std::string("[/") + tag.name + "]", true);
        std::printf("%s: %s\n", tag.name, tag.secret ? "(hidden)" : value.c_str());
    }
    return 0;
}

}  // namespace

int RunProfile(const Args& args) {
    if (args.empty()) throw UsageError("expected 'make' or 'show'");
    if (args.front() == "--help") {
        std::fputs(kProfileHelp, stdout);
        return 0;
    }
    Args rest(args.begin() + 1, args.end());
    if (args.front() == "make") return Make(rest);
    if (args.front() == "show") return Show(rest);
    throw UsageError("unknown profile command '" + args.front() + "'");
}

}  // namespace velmora::admin
