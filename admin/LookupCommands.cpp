#include <arpa/inet.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "admin/CommandSupport.h"
#include "admin/Commands.h"
#include "admin/core/ArgumentChecks.h"
#include "platform/TextCodec.h"
#include "settings/AtomicFile.h"

namespace velmora::admin {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxValueBytes = 2047;

// The reader drops blanks around a value and one pair of surrounding quotes; a value that would
// lose either is wrapped in a pair of quotes of its own.
std::string IniValue(const std::string& text) {
    if (text.empty()) return text;
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    bool quoted = text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
                  text.back() == text.front();
    if (blank(text.front()) || blank(text.back()) || quoted) return "\"" + text + "\"";
    return text;
}

// A host name: dot-separated labels of letters, digits and '-', not starting or ending with
// '-', the last one not all digits (which would be a mistyped IPv4 address).
bool IsHostName(const std::string& name) {
    if (name.empty() || name.size() > 253) return false;
    size_t start = 0;
    bool lastAllDigits = false;
    while (start <= name.size()) {
        size_t end = name.find('.', start);
        if (end == std::string::npos) end = name.size();
        std::string label = name.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        lastAllDigits = true;
        for (char c : label) {
            bool digit = c >= '0' && c <= '9';
            bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (!digit && !letter && c != '-') return false;
            lastAllDigits = lastAllDigits && digit;
        }
        start = end + 1;
    }
    return !lastAllDigits;
}

// The address the clients connect to, without a port: the client adds the profile's port, so
// "10.0.0.7:4500" would never connect.
void CheckAddress(const std::string& address) {
    unsigned char bytes[16];
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1) return;
    if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) return;
    if (IsHostName(address)) return;
    std::string why = address.find(':') != std::string::npos
                          ? " (give the address without a port: the client connects to the "
                            "port of its profile)"
                          : "";
    throw UsageError("--ip '" + address + "' is not an IP address or host name" + why);
}

}  // namespace

int LookupPublish(const Options& options) {
    options.ExpectPositional(0, "no words besides the options");
    fs::path root = options.Required("root");
    const std::string& code = options.Required("code");
    const std::string& address = options.Required("ip");
    CheckCustomerCode(code);
    CheckAddress(address);
    if (options.Has("end") && !options.Has("notice"))
        throw UsageError("--end needs --notice: the client ends only after showing a notice");
    std::string notice = options.Value("notice");
    if (options.Has("notice")) CheckGbkLine(notice, "--notice", kMaxValueBytes);
    if (!fs::is_directory(root)) throw UsageError("--root " + root.string() + " is not a folder");

    std::string content = "[AppPara]\r\nIP=" + address + "\r\n";
    if (options.Has("notice")) {
        content += "ShowMsg=1\r\n";
        if (options.Has("end")) content += "MsgType=1\r\n";
        content += "Msg=" + IniValue(notice) + "\r\n";
    }
    fs::create_directories(root / "ip");
    fs::path file = root / "ip" / (code + ".txt");
    if (!ReplaceFileContents(file, Utf8ToGbk(content)))
        throw std::runtime_error("Unable to write to " + fs::absolute(file).string());
    std::printf("wrote %s\n", file.c_str());
    return 0;
}

}  // namespace velmora::admin
