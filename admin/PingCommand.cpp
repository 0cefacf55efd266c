// velmora-admin ping: does an application server answer? For monitoring.
#include <chrono>
#include <cstdio>
#include <string>

#include "admin/AdminDatabase.h"
#include "admin/Commands.h"
#include "broker/BrokerError.h"
#include "broker/SocketConnection.h"
#include "settings/KeyPin.h"

namespace velmora::admin {
namespace {

constexpr const char* kPingHelp =
    "usage: velmora-admin ping --server HOST:PORT [--tls-pin PIN] [--timeout-ms MS]\n"
    "\n"
    "Connects to the application server and greets its server object as a client does,\n"
    "within MS milliseconds (5000 when not given). Prints how long the answer took and exits\n"
    "with 0; exits with 1 and says why when the server does not answer, with 2 for a wrong\n"
    "command line. Nothing is signed in and no statement runs. With --tls-pin the connection\n"
    "is TLS 1.3 and succeeds only with a server that holds the key of PIN ('tls pin').\n";

struct Endpoint {
    std::string host;
    int port = 0;
};

Endpoint ServerOption(const std::string& server) {
    size_t colon = server.rfind(':');
    if (colon == std::string::npos || colon == 0) throw UsageError("--server needs HOST:PORT");
    Endpoint endpoint{server.substr(0, colon)};
    if (endpoint.host.size() > 2 && endpoint.host.front() == '[' && endpoint.host.back() == ']')
        endpoint.host = endpoint.host.substr(1, endpoint.host.size() - 2);
    std::string port = server.substr(colon + 1);
    bool digits = !port.empty() && port.size() <= 5;
    for (char c : port) digits = digits && c >= '0' && c <= '9';
    if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535)
        throw UsageError("--server needs HOST:PORT with a port from 1 to 65535");
    endpoint.port = std::stoi(port);
    return endpoint;
}

std::chrono::milliseconds TimeoutOption(const Options& options) {
    std::string text = options.Value("timeout-ms", "5000");
    int milliseconds = 0;
    try {
        size_t used = 0;
        milliseconds = std::stoi(text, &used);
        if (used != text.size()) milliseconds = 0;
    } catch (const std::exception&) {
    }
    if (milliseconds <= 0) throw UsageError("--timeout-ms needs a positive whole number");
    return std::chrono::milliseconds(milliseconds);
}

}  // namespace

int RunPing(const Args& args) {
    Options options(args, {"server", "timeout-ms", "tls-pin"});
    if (options.Help()) {
        std::fputs(kPingHelp, stdout);
        return 0;
    }
    options.ExpectPositional(0, "no words");
    const std::string& server = options.Required("server");
    Endpoint endpoint = ServerOption(server);
    SocketConnection connection;
    connection.Host = endpoint.host;
    connection.Port = endpoint.port;
    connection.ServerName = "VOdavaz.VOdavazDB";
    connection.ConnectTimeout = connection.StatementTimeout = TimeoutOption(options);
    if (options.Has("tls-pin")) {
        connection.TlsPin = options.Required("tls-pin");
        if (!IsWellFormedPin(connection.TlsPin))
            throw UsageError("--tls-pin '" + connection.TlsPin + "' is not a pin");
    }
    auto start = std::chrono::steady_clock::now();
    try {
        connection.SetConnected(true);
    } catch (const BrokerError& error) {
        throw CommandError(server + ": " + error.what());
    }
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::printf("%s answered in %lld ms\n", server.c_str(), static_cast<long long>(took.count()));
    return 0;
}

}  // namespace velmora::admin
