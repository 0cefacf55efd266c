#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "broker/Wire.h"
#include "tests/admin/AdminRunner.h"
#include "tests/common/TestSupport.h"

namespace velmora::testing {

// velmora-appserver as a child process on a free loopback port, its stderr kept in a file.
// The destructor always ends it.
class AppServerProcess {
  public:
    // descriptorLimit > 0: the server runs with that many open descriptors at most. runAs > 0:
    // the server runs as that user (and its group), as it does under systemd.
    explicit AppServerProcess(const std::string& databaseUrl,
                              const std::vector<std::string>& extraArguments = {},
                              int descriptorLimit = 0, uid_t runAs = 0);
    ~AppServerProcess();
    AppServerProcess(const AppServerProcess&) = delete;
    AppServerProcess& operator=(const AppServerProcess&) = delete;

    int Port() const { return port_; }
    pid_t Pid() const { return pid_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string Log() const;
    bool Running();
    int Stop();  // SIGTERM, then the exit code (128 + signal when killed)
    void Kill();

  private:
    bool Launch(const std::string& databaseUrl, const std::vector<std::string>& extraArguments,
                int descriptorLimit, uid_t runAs);
    int Wait(std::chrono::milliseconds limit);

    TempDir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};


// A small installation, made as an operator makes it (velmora-admin) plus two rows the tool
// never writes: Windows account "rdp" (password "WinPw"); users "bob" (password "secret"),
// "o'neil" and "o" (password "pw"; "o" has the Windows account "other", which does not exist)
// and "nowin" (password "pw", WinUserName null); applications "A1" (记事本, with program and
// folder), "B2" (neither) and "ZZ"; bob may run B2 (order 0), A1 (order 1) and "GONE" (order 2),
// a code without an application row.
void SeedInstallation(const std::string& databaseUrl);

// A plain socket to 127.0.0.1:port for sending raw bytes; -1 when nothing listens.
int ConnectRaw(int port);
void SendRaw(int socket, const std::string& bytes);
// The next frame from the socket, nullopt when the peer closed first or nothing came in time.
std::optional<wire::Message> ReadFrame(int socket, std::chrono::milliseconds limit);
// True when the peer closes the socket within the limit (data before the close is skipped).
bool ClosedWithin(int socket, std::chrono::milliseconds limit);

// Frames as a client sends them: the hello naming the server object, and a request to the
// provider.
std::string HelloFrame();
std::string RequestFrame(wire::RequestKind kind, const std::string& text);

}  // namespace velmora::testing
