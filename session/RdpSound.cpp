#include "session/RdpSound.h"

#include <freerdp/client/cmdline.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QString>
#include <cstring>
#include <string>
#include <vector>

namespace velmora {
namespace {

bool AcceptsConnections(const std::string& path) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool open = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return open;
}

// Whether a PulseAudio server (or PipeWire's) answers where the sound backend will look for
// one: the server named by PULSE_SERVER, else the user's and the system's native sockets.
bool SoundServerAnswers() {
    const QString named = qEnvironmentVariable("PULSE_SERVER");
    if (!named.isEmpty()) {
        // A server on the network is taken on trust; a local one must answer.
        if (!named.startsWith("unix:") && !named.startsWith('/')) return true;
        return AcceptsConnections(named.mid(named.startsWith("unix:") ? 5 : 0).toStdString());
    }
    std::vector<std::string> sockets;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) sockets.push_back(runtime.toStdString() + "/pulse/native");
    sockets.push_back("/run/user/" + std::to_string(getuid()) + "/pulse/native");
    sockets.push_back("/var/run/pulse/native");
    for (const std::string& path : sockets)
        if (AcceptsConnections(path)) return true;
    return false;
}

}  // namespace

bool EnableSound(rdpSettings* settings) {
    // The PulseAudio backend fails the whole connection when it finds no server, so without one
    // the channel is left to FreeRDP, which gives it a backend that plays nothing.
    if (!SoundServerAnswers())
        return freerdp_settings_set_bool(settings, FreeRDP_AudioPlayback, FALSE);
    if (!freerdp_settings_set_bool(settings, FreeRDP_AudioPlayback, TRUE)) return false;
    char name[] = "rdpsnd";
    char backend[] = "sys:pulse";
    char* params[] = {name, backend};
    return freerdp_client_add_static_channel(settings, 2, params);
}

}  // namespace velmora
