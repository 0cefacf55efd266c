#include "session/FreeRdpSettings.h"

#include <freerdp/channels/rdpdr.h>
#include <freerdp/client/cmdline.h>

#include <QByteArray>
#include <QtGlobal>
#include <cstdlib>

namespace velmora {
namespace {

bool SetText(rdpSettings* settings, size_t id, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return freerdp_settings_set_string(settings, id, text.isEmpty() ? nullptr : utf8.constData());
}

// Device redirection carries the printers: one printer device without a name stands for every
// local printer.
bool AddPrinters(rdpSettings* settings) {
    auto* printer = static_cast<RDPDR_PRINTER*>(calloc(1, sizeof(RDPDR_PRINTER)));
    if (!printer) return false;
    printer->Type = RDPDR_DTYP_PRINT;
    if (!freerdp_device_collection_add(settings, reinterpret_cast<RDPDR_DEVICE*>(printer))) {
        free(printer);
        return false;
    }
    return true;
}

// The PulseAudio backend fails the whole connection when it finds no server, so without one the
// channel is left to FreeRDP, which gives it a backend that plays nothing.
bool MapSound(bool soundServer, rdpSettings* settings) {
    if (!freerdp_settings_set_bool(settings, FreeRDP_AudioPlayback, soundServer)) return false;
    if (!soundServer) return true;
    char name[] = "rdpsnd";
    char backend[] = "sys:pulse";
    char* params[] = {name, backend};
    return freerdp_client_add_static_channel(settings, 2, params);
}

bool MapHandedOver(const RdpConnectSettings& wanted, rdpSettings* settings) {
    return SetText(settings, FreeRDP_ServerHostname, wanted.server) &&
           freerdp_settings_set_uint32(settings, FreeRDP_ServerPort,
                                       static_cast<UINT32>(wanted.port)) &&
           SetText(settings, FreeRDP_Username, wanted.userName) &&
           SetText(settings, FreeRDP_Password, wanted.password) &&
           // The server logs on with the credentials it was given; no logon screen.
           freerdp_settings_set_bool(settings, FreeRDP_AutoLogonEnabled, TRUE) &&
           SetText(settings, FreeRDP_AlternateShell, wanted.startProgram) &&
           SetText(settings, FreeRDP_ShellWorkingDirectory, wanted.workDir) &&
           freerdp_settings_set_bool(settings, FreeRDP_CompressionEnabled, wanted.compress) &&
           freerdp_settings_set_uint32(settings, FreeRDP_DesktopWidth, wanted.desktop.width()) &&
           freerdp_settings_set_uint32(settings, FreeRDP_DesktopHeight, wanted.desktop.height()) &&
           freerdp_settings_set_uint32(settings, FreeRDP_DesktopScaleFactor,
                                       DesktopScale(wanted.scalePercent)) &&
           freerdp_settings_set_uint32(settings, FreeRDP_DeviceScaleFactor,
                                       DeviceScale(wanted.scalePercent));
}

// The routing cookie of the connection request: FreeRDP 2 writes "Cookie: mstshash=" and the
// user name there (cut to the cookie's maximum length), unless a load-balancing token takes its
// place; fresh settings carry none and none is set. The name goes whole, so that a balancer in
// front of several terminal servers (HAProxy's rdp_cookie) keeps each Windows account on one.
bool MapRoutingCookie(rdpSettings* settings) {
    return freerdp_settings_set_uint32(settings, FreeRDP_CookieMaxLength, kCookieMaxLength);
}

bool MapFixed(const LocalFacts& local, rdpSettings* settings) {
    return freerdp_settings_set_uint32(settings, FreeRDP_ColorDepth, 32) &&
           freerdp_settings_set_bool(settings, FreeRDP_SoftwareGdi, TRUE) &&
           freerdp_settings_set_bool(settings, FreeRDP_SupportGraphicsPipeline, FALSE) &&
           freerdp_settings_set_uint32(settings, FreeRDP_KeyboardLayout, local.keyboardLayout) &&
           // Every certificate goes through our check (the pin), not FreeRDP's store.
           freerdp_settings_set_bool(settings, FreeRDP_ExternalCertificateManagement, TRUE) &&
           // A connection whose peer vanished is noticed by the kernel as well as by the
           // session's silence check.
           freerdp_settings_set_bool(settings, FreeRDP_TcpKeepAlive, TRUE) &&
           freerdp_settings_set_uint32(settings, FreeRDP_TcpKeepAliveDelay, 5) &&
           freerdp_settings_set_uint32(settings, FreeRDP_TcpKeepAliveInterval, 2) &&
           freerdp_settings_set_uint32(settings, FreeRDP_TcpKeepAliveRetries, 3) &&
           freerdp_settings_set_uint32(settings, FreeRDP_TcpAckTimeout, 9000) &&
           freerdp_settings_set_bool(settings, FreeRDP_AutoReconnectionEnabled, TRUE) &&
           // Announced by the server, if at all; FreeRDP keeps what it announced.
           freerdp_settings_set_bool(settings, FreeRDP_UnicodeInput, FALSE) &&
           freerdp_settings_set_bool(settings, FreeRDP_RedirectClipboard, TRUE) &&
           freerdp_settings_set_bool(settings, FreeRDP_SupportDisplayControl, TRUE) &&
           MapRoutingCookie(settings);
}

bool MapRedirections(const RdpConnectSettings& wanted, rdpSettings* settings) {
    if (!freerdp_settings_set_bool(settings, FreeRDP_RedirectDrives, wanted.redirectDrives) ||
        !freerdp_settings_set_bool(settings, FreeRDP_RedirectHomeDrive, FALSE) ||
        !freerdp_settings_set_bool(settings, FreeRDP_RedirectSerialPorts, wanted.redirectPorts) ||
        !freerdp_settings_set_bool(settings, FreeRDP_RedirectParallelPorts, wanted.redirectPorts) ||
        !freerdp_settings_set_bool(settings, FreeRDP_RedirectPrinters, wanted.redirectPrinters))
        return false;
    if (!wanted.redirectPrinters) return true;
    return freerdp_settings_set_bool(settings, FreeRDP_DeviceRedirection, TRUE) &&
           AddPrinters(settings);
}

}  // namespace

uint32_t DesktopScale(int scalePercent) {
    return static_cast<uint32_t>(qBound(100, scalePercent, 500));
}

uint32_t DeviceScale(int scalePercent) {
    return scalePercent < 120 ? 100 : scalePercent < 160 ? 140 : 180;
}

bool MapConnectSettings(const RdpConnectSettings& wanted, const LocalFacts& local,
                        rdpSettings* settings) {
    return MapHandedOver(wanted, settings) && MapFixed(local, settings) &&
           MapSound(local.soundServer, settings) && MapRedirections(wanted, settings);
}

}  // namespace velmora
