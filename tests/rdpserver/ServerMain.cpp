// velmora-test-rdp-server: an RDP server for the tests and benchmarks of the Remote Desktop
// control; never installed. tests/rdpserver/README.md describes its command line, its control
// commands and its event file.
#include <fcntl.h>
#include <freerdp/channels/channels.h>
#include <freerdp/channels/wtsvc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winpr/ssl.h>
#include <winpr/wlog.h>
#include <winpr/wtsapi.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "tests/rdpserver/ServerOptions.h"
#include "tests/rdpserver/TestRdpServer.h"

// The process environment, passed to openssl unchanged.
extern char** environ;

namespace velmora::rdpserver {
namespace {

// Set from the signal handler and read by the server's loop, so it is atomic.
std::atomic<bool> stopRequested{false};

void RequestStop(int) {
    stopRequested = true;
}

// A self-signed RSA certificate and key in a folder of their own, removed at the end.
class GeneratedCertificate {
  public:
    GeneratedCertificate() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velmora-rdpserver-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why a writable buffer is passed.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("no folder for the certificate");
        folder_ = pattern;
        const std::string cert = CertPath(), key = KeyPath();
        const char* argv[] = {
            "openssl", "req",       "-x509", "-newkey",    "rsa:2048",
            "-nodes",  "-days",     "2",     "-subj",      "/CN=velmora-test-rdp-server",
            "-keyout", key.c_str(), "-out",  cert.c_str(), nullptr};
        // openssl's progress dots stay out of the server's output.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // File descriptor 2, standard error, is reopened on /dev/null in the child only.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned =
            posix_spawnp(&pid, "openssl", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) throw std::runtime_error("openssl could not be started");
        int status = 0;
        // Waits for openssl to finish so the files exist before their paths are used; a nonzero
        // exit or a death by signal throws.
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("openssl could not make a certificate");
    }
    ~GeneratedCertificate() {
        std::error_code ignored;
        // Errors are ignored so the destructor never throws.
        std::filesystem::remove_all(folder_, ignored);
    }
    std::string CertPath() const { return (folder_ / "server.crt").string(); }
    std::string KeyPath() const { return (folder_ / "server.key").string(); }

  private:
    std::filesystem::path folder_;
};

int Run(int argc, char** argv) {
    const std::optional<ServerOptions> options = ParseServerOptions(argc, argv);
    // A null result means --help was printed, and the process exits with 0.
    if (!options) return 0;
    // FreeRDP's progress notes stay quiet unless asked for (WLOG_LEVEL).
    if (!std::getenv("WLOG_LEVEL")) WLog_SetLogLevel(WLog_GetRoot(), WLOG_ERROR);
    winpr_InitializeSSL(WINPR_SSL_INIT_DEFAULT);
    // Routes the WTS calls, such as WTSOpenServerA in a session, to FreeRDP's channel manager, so
    // it must come before any session starts.
    WTSRegisterWtsApiFunctionTable(FreeRDP_InitWtsApi());
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
    // A write to a closed client socket then returns an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    // Declared before the server, so the certificate folder is removed only after the server is
    // destroyed.
    std::unique_ptr<GeneratedCertificate> generated;
    std::string cert = options->certPath, key = options->keyPath;
    if (cert.empty()) {
        generated = std::make_unique<GeneratedCertificate>();
        cert = generated->CertPath();
        key = generated->KeyPath();
    }
    TestRdpServer server(*options, cert, key);
    // std::endl flushes, so a test reading the output sees the line at once.
    std::cout << "velmora-test-rdp-server: listening on 127.0.0.1:" << options->port << std::endl;
    server.Run(stopRequested);
    return 0;
}

}  // namespace
}  // namespace velmora::rdpserver

int main(int argc, char** argv) {
    try {
        return velmora::rdpserver::Run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "velmora-test-rdp-server: " << error.what() << std::endl;
        // Option errors and setup failures arrive here as exceptions and exit with status 2.
        return 2;
    }
}
