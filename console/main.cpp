// velmora-console: the operators' web console over the installation's database.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdio>
#include <thread>
#include <vector>

#include "admin/core/AdminDatabase.h"
#include "admin/CommandSupport.h"
#include "admin/Options.h"
#include "appserver/ServerLog.h"
#include "console/Console.h"
#include "console/HttpServer.h"

namespace {

namespace net = boost::asio;
using velmora::admin::UsageError;

constexpr const char* kHelp =
    "usage: velmora-console [--listen HOST:PORT] [--db URL | --config FILE]\n"
    "                       [--tls-cert FILE --tls-key FILE] [--threads N] [--web-root DIR]\n"
    "       velmora-console --version\n"
    "\n"
    "The operators' web console: users, Windows accounts, applications, grants, live sessions,\n"
    "history and failed sign-ins, for operators made with 'velmora-admin operator add'.\n"
    "  --listen HOST:PORT    where to listen (127.0.0.1:8443 by default); an address other\n"
    "                        than loopback needs --tls-cert and --tls-key\n"
    "  --tls-cert, --tls-key the HTTPS certificate (chain) and key, PEM files\n"
    "  --threads N           threads answering requests (4 by default)\n"
    "  --web-root DIR        the pages (/usr/share/velmora-console/web by default)\n";

struct ListenAddress {
    net::ip::address host;
    unsigned short port;
};

ListenAddress ParseListen(const std::string& text) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) throw UsageError("--listen needs HOST:PORT");
    std::string host = text.substr(0, colon);
    if (host.size() > 1 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    boost::system::error_code error;
    auto address = net::ip::make_address(host, error);
    std::string port = text.substr(colon + 1);
    if (error) throw UsageError("--listen: '" + host + "' is not an IP address");
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535)
        throw UsageError("--listen: '" + port + "' is not a port");
    return {address, static_cast<unsigned short>(std::stoi(port))};
}

int Threads(const velmora::admin::Options& options) {
    std::string text = options.Value("threads", "4");
    if (text.empty() || text.size() > 2 ||
        text.find_first_not_of("0123456789") != std::string::npos || std::stoi(text) < 1)
        throw UsageError("--threads needs a number from 1 to 99");
    return std::stoi(text);
}

int Run(const velmora::admin::Options& options) {
    ListenAddress listen = ParseListen(options.Value("listen", "127.0.0.1:8443"));
    bool tls = options.Has("tls-cert") || options.Has("tls-key");
    if (tls && !(options.Has("tls-cert") && options.Has("tls-key")))
        throw UsageError("--tls-cert and --tls-key go together");
    // Passwords and session cookies never cross a network in clear.
    if (!tls && !listen.host.is_loopback())
        throw UsageError("plain HTTP only on a loopback address: give --tls-cert and --tls-key");
    int threads = Threads(options);

    velmora::console::ConsoleSettings settings;
    if (options.Has("web-root")) settings.webRoot = options.Required("web-root");
    auto db = velmora::admin::OpenDatabase(options);
    auto context =
        tls ? velmora::console::LoadTls(options.Required("tls-cert"), options.Required("tls-key"))
            : nullptr;
    velmora::console::Console console(*db, settings);

    net::io_context io(threads);
    velmora::console::HttpServer server(io, {listen.host, listen.port}, context,
                                        [&console](const velmora::console::HttpRequest& request) {
                                            return console.Handle(request);
                                        });
    net::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&io](boost::system::error_code, int) { io.stop(); });
    auto bound = server.LocalEndpoint();
    velmora::appserver::LogLine(std::string("console listening on ") +
                                (tls ? "https://" : "http://") + bound.address().to_string() + ":" +
                                std::to_string(bound.port()));
    std::vector<std::thread> workers;
    for (int i = 1; i < threads; ++i) workers.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& worker : workers) worker.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        velmora::admin::Options options(
            std::vector<std::string>(argv + 1, argv + argc),
            {"listen", "db", "config", "tls-cert", "tls-key", "threads", "web-root"}, {"version"});
        if (options.Help()) {
            std::fputs(kHelp, stdout);
            std::fputs("\n", stdout);
            std::fputs(velmora::admin::kDatabaseHelp, stdout);
            return 0;
        }
        if (options.Has("version")) {
            std::printf("velmora-console %s\n", VELMORA_VERSION);
            return 0;
        }
        options.ExpectPositional(0, "no words");
        return Run(options);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "velmora-console: %s (see 'velmora-console --help')\n", error.what());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velmora-console: %s\n", error.what());
        return 1;
    }
}
