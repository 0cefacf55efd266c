/*
 * Writes and shows the settings file that carries a customer's connection profile and socket port.
 * ProfileMake checks the options, joins the customer code and any pins and terminal server into
 * tagged text, and encodes it. It decodes the result back and compares every field before it
 * writes the [AppPara] SocketPort and ConnectStr lines. ProfileShow reads those two keys, decodes
 * ConnectStr and prints each tag of kTags that is present, hiding the secret ones.
 */
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "admin/CommandSupport.h"
#include "admin/Commands.h"
#include "admin/core/ArgumentChecks.h"
#include "broker/TerminalServerAddress.h"
#include "settings/AtomicFile.h"
#include "settings/ClientSettings.h"
#include "settings/ConnectionProfile.h"
#include "settings/IniFile.h"
#include "settings/KeyPin.h"

namespace velmora::admin {
namespace {

namespace fs = std::filesystem;

// The client reads at most this many bytes of a value.
constexpr size_t kMaxValueBytes = 2047;

// A profile tag's name and whether its value is hidden when shown.
struct Tag {
    const char* name;
    bool secret;
};
// The order here is the order ProfileShow prints in; only IPPassword is secret.
constexpr Tag kTags[] = {{"IPServer", false},  {"IPDB", false},       {"IPUserName", false},
                         {"IPPassword", true}, {"IPUserCode", false}, {"TLSPin", false},
                         {"RDPPin", false},    {"RDPServer", false}};

// A pin names a key; a mistyped one would lock every client out, so it is checked here.
std::string PinTag(const Options& options, const std::string& option, const std::string& tag) {
    // An absent option gives empty text, so it adds nothing to the profile when concatenated.
    if (!options.Has(option)) return "";
    const std::string& pin = options.Required(option);
    if (!IsWellFormedPin(pin))
        throw UsageError("--" + option + " '" + pin +
                         "' is not a pin (sha256/ and 44 characters of base64)");
    // For example, --tls-pin with a well-formed pin gives "[TLSPin]" followed by the pin and
    // "[/TLSPin]".
    return "[" + tag + "]" + pin + "[/" + tag + "]";
}

// The terminal server, checked as the client will read it.
std::string RdpServerTag(const Options& options) {
    if (!options.Has("rdp-server")) return "";
    const std::string& server = options.Required("rdp-server");
    try {
        // The parsed result is discarded; only a ParseFault matters, and the server is written
        // exactly as typed.
        ParseTerminalServer(server);
    } catch (const ParseFault& fault) {
        throw UsageError("--rdp-server '" + server + "' " + fault.what());
    }
    return "[RDPServer]" + server + "[/RDPServer]";
}

}  // namespace

int ProfileMake(const Options& options) {
    options.ExpectPositional(0, "no words besides the options");
    const std::string& code = options.Required("code");
    // Asking for the port first reports a missing --port as "missing option --port" before it is
    // parsed as a number.
    options.Required("port");
    const std::string port = std::to_string(NumberOption(options, "port", 0, 1, 65535));
    fs::path out = options.Required("out");
    CheckCustomerCode(code);

    const std::string tlsPin = PinTag(options, "tls-pin", "TLSPin");
    const std::string rdpPin = PinTag(options, "rdp-pin", "RDPPin");
    const std::string rdpServer = RdpServerTag(options);

    std::string connectStr =
        EncodeConnectionProfile("[IPUserCode]" + code + "[/IPUserCode]" + tlsPin + rdpPin +
                                rdpServer);
    // The length is checked on the encoded text, since that is what the client reads as the value.
    if (connectStr.size() > kMaxValueBytes)
        throw std::runtime_error("the profile is longer than the client reads");
    DecodedProfile decoded = DecodeConnectionProfile(connectStr);
    // Value gives "" for an absent option, so a pin that was not given must also decode as empty.
    if (decoded.userCode != code || decoded.tlsPin != options.Value("tls-pin") ||
        decoded.rdpPin != options.Value("rdp-pin") ||
        decoded.rdpServer != options.Value("rdp-server"))
        throw std::runtime_error("the profile does not decode to what was written");
    // Profile and port are ASCII, so the text is the same in GBK.
    std::string content =
        "[AppPara]\r\nSocketPort=" + port + "\r\nConnectStr=" + connectStr + "\r\n";
    // A false result from ReplaceFileContents is reported with the absolute path of the file.
    if (!ReplaceFileContents(out, content)) throw IniWriteError(fs::absolute(out));
    std::printf("wrote %s for customer %s, port %s\n", out.c_str(), code.c_str(), port.c_str());
    return 0;
}

int ProfileShow(const Options& options) {
    fs::path file = OneWord(options, "FILE");
    if (!fs::is_regular_file(file)) throw std::runtime_error(file.string() + ": no such file");
    IniFile serverIni(file);
    std::string port = serverIni.ReadString("AppPara", "SocketPort");
    DecodedProfile profile = DecodeConnectionProfile(serverIni.ReadString("AppPara", "ConnectStr"));
    // Empty decoded text is taken to mean ConnectStr did not decode.
    if (profile.profileText.empty())
        throw std::runtime_error(file.string() + ": the connection profile does not decode");
    std::printf("SocketPort: %s\n", port.c_str());
    for (const Tag& tag : kTags) {
        std::string open = std::string("[") + tag.name + "]";
        // Tags the profile does not contain are skipped, not printed as empty.
        if (profile.profileText.find(open) == std::string::npos) continue;
        std::string value =
            GetTagValue(profile.profileText, open, std::string("[/") + tag.name + "]", true);
        std::printf("%s: %s\n", tag.name, tag.secret ? "(hidden)" : value.c_str());
    }
    return 0;
}

}  // namespace velmora::admin
