#pragma once

#include <freerdp/settings.h>

#include <QSize>
#include <QString>
#include <cstdint>
#include <string>

namespace velmora {

// Everything one connection needs, fixed when it starts.
struct RdpConnectSettings {
    QString server;
    int port = 3389;
    QString userName;
    QString password;
    QString startProgram;
    QString workDir;
    bool compress = true;
    bool redirectPrinters = false;
    bool redirectDrives = false;
    bool redirectPorts = false;
    QSize desktop{1024, 768};  // in device pixels
    int scalePercent = 100;    // the local screen's scale: 100 for a device pixel ratio of 1
    std::string serverKeyPin;  // the terminal server's public-key pin; empty: no pin
};

// What the mapping takes from this machine; found by the caller, so that the mapping itself
// looks at nothing else.
struct LocalFacts {
    bool soundServer = false;     // a sound server answers (RdpSound.h)
    uint32_t keyboardLayout = 0;  // the local layout's Windows id (RdpInput.h)
};

// The protocol's scale factors for the local screen's scale in percent: the desktop's from 100
// to 500, the device's one of 100, 140 and 180.
uint32_t DesktopScale(int scalePercent);
uint32_t DeviceScale(int scalePercent);

// Routing cookies as long as this are sent whole in the connection request.
constexpr uint32_t kCookieMaxLength = 255;

// Writes the connection's settings into FreeRDP's: handed over (server, port, credentials, start
// program, redirections, size, scale) and fixed (colour, GDI, channels, keep-alive, the
// certificate check, the routing cookie). False when FreeRDP refuses one.
bool MapConnectSettings(const RdpConnectSettings& wanted, const LocalFacts& local,
                        rdpSettings* settings);

}  // namespace velmora
