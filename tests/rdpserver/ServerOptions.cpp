/*
 * Reads the command line into ServerOptions with Boost.Program_options. It then checks ranges and
 * converts the text options (size, colour, logon notice) into their fields. Every error leaves as
 * std::runtime_error, and --help prints the option list and returns no options. The no- switches
 * are read after parsing and inverted into positive fields.
 */
#include "tests/rdpserver/ServerOptions.h"

#include <boost/program_options.hpp>
#include <iostream>
#include <regex>
#include <stdexcept>

namespace velmora::rdpserver {
namespace po = boost::program_options;

namespace {

LogonNotice ParseNotice(const std::string& text) {
    if (text == "long") return LogonNotice::kLong;
    if (text == "short") return LogonNotice::kShort;
    if (text == "plain") return LogonNotice::kPlain;
    if (text == "none") return LogonNotice::kNone;
    // Any other text, including a different letter case, is rejected.
    throw std::runtime_error("--logon-notice takes long, short, plain or none, not " + text);
}

void ParseSize(const std::string& text, ServerOptions& options) {
    std::smatch match;
    // Each side has 2 to 5 digits, so 1280x720 gives 1280 and 720, while 1x1 or 1280X720 is
    // refused.
    if (!std::regex_match(text, match, std::regex(R"((\d{2,5})x(\d{2,5}))")))
        throw std::runtime_error("--size takes WIDTHxHEIGHT, not " + text);
    options.width = std::stoi(match[1]);
    options.height = std::stoi(match[2]);
}

unsigned ParseColour(const std::string& text) {
    // Exactly six hex digits; ff8000 becomes 0xff8000, with red in the top byte.
    if (!std::regex_match(text, std::regex("[0-9a-fA-F]{6}")))
        throw std::runtime_error("--colour takes RRGGBB in hex, not " + text);
    return static_cast<unsigned>(std::stoul(text, nullptr, 16));
}

void CheckPort(int port, const char* name) {
    if (port < 1 || port > 65535) throw std::runtime_error(std::string(name) + " out of range");
}

}  // namespace

std::optional<ServerOptions> ParseServerOptions(int argc, char** argv) {
    ServerOptions options;
    std::string size, colour, notice;
    int controlPort = 0;
    po::options_description described(
        "velmora-test-rdp-server: an RDP server for tests (see tests/rdpserver/README.md)");
    // clang-format off
    described.add_options()
        ("help", "this text")
        ("port", po::value(&options.port)->required(), "listening port on 127.0.0.1")
        ("events", po::value(&options.eventsPath), "event file (appended to)")
        ("control", po::value(&controlPort), "control socket port on 127.0.0.1")
        ("cert", po::value(&options.certPath), "TLS certificate (PEM); generated when absent")
        ("key", po::value(&options.keyPath), "its RSA private key (PEM)")
        ("size", po::value(&size), "desktop WIDTHxHEIGHT (default: the client's)")
        ("colour", po::value(&colour), "desktop colour RRGGBB")
        ("fps", po::value(&options.framesPerSecond), "frame counter rate, 0 paints once")
        ("logon-notice", po::value(&notice), "long, short, plain or none")
        ("logon-delay-ms", po::value(&options.logonDelayMs), "delay of the logon notice")
        ("no-unicode", po::bool_switch(), "do not announce Unicode keyboard input")
        ("no-arc", po::bool_switch(), "issue no auto-reconnect cookie")
        ("record-password", po::bool_switch(&options.recordPassword),
         "write the received password into the event file")
        ("clip", po::value(&options.clipboardText), "clipboard text offered to the client")
        ("no-sound", po::bool_switch(), "leave the sound channel closed")
        ("no-tone", po::bool_switch(), "open the sound channel but play no tone")
        ("tone-hz", po::value(&options.toneHz), "tone frequency")
        ("tone-ms", po::value(&options.toneMs), "tone length");
    // clang-format on
    po::variables_map values;
    try {
        po::store(po::parse_command_line(argc, argv, described), values);
        // Help is checked before notify, so --help works without the required --port.
        if (values.count("help")) {
            std::cout << described;
            return std::nullopt;
        }
        po::notify(values);
    } catch (const po::error& error) {
        // Boost's parsing errors are rethrown as runtime_error, which main reports with exit
        // status 2.
        throw std::runtime_error(error.what());
    }
    CheckPort(options.port, "--port");
    // The control port is set only when given, so without --control the default in ServerOptions
    // is kept.
    if (values.count("control")) {
        CheckPort(controlPort, "--control");
        options.controlPort = controlPort;
    }
    // A certificate and key come together or not at all; with neither, Run generates a pair.
    if (options.certPath.empty() != options.keyPath.empty())
        throw std::runtime_error("--cert and --key go together");
    if (!size.empty()) ParseSize(size, options);
    if (values.count("colour")) options.colour = ParseColour(colour);
    if (values.count("logon-notice")) options.logonNotice = ParseNotice(notice);
    // These ranges are checked on the final values, defaults included.
    if (options.logonDelayMs < 0) throw std::runtime_error("--logon-delay-ms must not be negative");
    if (options.framesPerSecond < 0 || options.framesPerSecond > 60)
        throw std::runtime_error("--fps takes 0 to 60");
    if (options.toneHz < 20 || options.toneHz > 20000 || options.toneMs < 1 ||
        options.toneMs > 600000)
        throw std::runtime_error("--tone-hz takes 20 to 20000, --tone-ms 1 to 600000");
    // Switches with no bound variable are read from the map, where bool_switch gives false when
    // the switch is absent.
    options.announceUnicode = !values["no-unicode"].as<bool>();
    options.issueReconnectCookie = !values["no-arc"].as<bool>();
    options.sound = !values["no-sound"].as<bool>();
    options.tone = !values["no-tone"].as<bool>();
    return options;
}

}  // namespace velmora::rdpserver
