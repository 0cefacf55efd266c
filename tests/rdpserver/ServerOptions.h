#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora::rdpserver {

// Which logon notice the server sends once the logon is through (none: the path of a server that
// never sends one).
enum class LogonNotice { kLong, kShort, kPlain, kNone };

struct ServerOptions {
    int port = 0;                    // listening port on 127.0.0.1
    std::optional<int> controlPort;  // the line-based control socket on 127.0.0.1
    std::string eventsPath;
    std::string certPath;
    std::string keyPath;
    int width = 0;  // the desktop's size; 0: the size the client asks for
    int height = 0;
    unsigned colour = 0x2060a0;  // RGB of the desktop
    int framesPerSecond = 10;    // the frame counter's rate; 0 paints once
    LogonNotice logonNotice = LogonNotice::kLong;
    int logonDelayMs = 500;
    bool announceUnicode = true;
    bool issueReconnectCookie = true;
    bool recordPassword = false;
    std::string clipboardText;  // offered to the client once its clipboard channel is up
    bool sound = true;          // serve the sound channel at all
    bool tone = true;
    int toneHz = 440;
    int toneMs = 1000;
};

// Parses the command line; throws std::runtime_error with a message for the user on a bad one.
// Returns nothing when the help was asked for (and printed).
std::optional<ServerOptions> ParseServerOptions(int argc, char** argv);

}  // namespace velmora::rdpserver
