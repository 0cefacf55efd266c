// velmora-console: the operators' web console over the installation's database.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdio>
#include <thread>
#include <vector>

#include <boost/program_options.hpp>
#include <optional>

#include "admin/core/AdminDatabase.h"
#include "appserver/ServerLog.h"
#include "console/Console.h"
#include "console/HttpServer.h"

namespace {

namespace net = boost::asio;
namespace po = boost::program_options;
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
    "  --web-root DIR        the pages (/usr/share/velmora-console/web by default)\n"
    "\n"
    "The database is --db URL (sqlite:PATH or postgresql://...); without it, the environment\n"
    "variable VELMORA_DB; without that, the db line of the server's configuration file,\n"
    "/etc/velmora/appserver.conf or the one --config FILE names.\n";

// The command line: every option once, no other words.
po::variables_map ParseCommandLine(int argc, char** argv) {
    po::options_description options;
    // threads has a default, so options["threads"] always exists in Run; version and help are bare
    // flags tested only by count.
    options.add_options()("listen", po::value<std::string>())("db", po::value<std::string>())(
        "config", po::value<std::string>())("tls-cert", po::value<std::string>())(
        "tls-key", po::value<std::string>())("threads", po::value<int>()->default_value(4))(
        "web-root", po::value<std::string>())("version", "")("help", "");
    po::variables_map values;
    try {
        po::store(po::command_line_parser(argc, argv).options(options).run(), values);
        po::notify(values);
    } catch (const po::error& error) {
        // Any parse error becomes a UsageError, which main reports with the help hint and exit
        // status 2.
        throw UsageError(error.what());
    }
    return values;
}

// Absent options come back as nullopt, so callers can tell "not given" from a given empty string.
std::optional<std::string> Given(const po::variables_map& values, const char* name) {
    if (!values.count(name)) return std::nullopt;
    return values[name].as<std::string>();
}

struct ListenAddress {
    net::ip::address host;
    unsigned short port;
};

ListenAddress ParseListen(const std::string& text) {
    // The last colon splits host from port, so IPv6 keeps its own colons: "[::1]:8443" gives
    // "[::1]" and "8443", and the brackets are then stripped.
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) throw UsageError("--listen needs HOST:PORT");
    std::string host = text.substr(0, colon);
    if (host.size() > 1 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    boost::system::error_code error;
    auto address = net::ip::make_address(host, error);
    std::string port = text.substr(colon + 1);
    if (error) throw UsageError("--listen: '" + host + "' is not an IP address");
    // At most five digits are allowed before std::stoi, so it cannot overflow; "65536" then fails
    // the range test. Port 0 passes, and the operating system chooses the port.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535)
        throw UsageError("--listen: '" + port + "' is not a port");
    return {address, static_cast<unsigned short>(std::stoi(port))};
}

int Run(const po::variables_map& options) {
    ListenAddress listen = ParseListen(Given(options, "listen").value_or("127.0.0.1:8443"));
    auto certificate = Given(options, "tls-cert");
    auto key = Given(options, "tls-key");
    // Either flag alone turns TLS on, so the next check can reject one given without the other.
    bool tls = certificate || key;
    if (tls && !(certificate && key)) throw UsageError("--tls-cert and --tls-key go together");
    // Passwords and session cookies never cross a network in clear.
    if (!tls && !listen.host.is_loopback())
        throw UsageError("plain HTTP only on a loopback address: give --tls-cert and --tls-key");
    int threads = options["threads"].as<int>();
    if (threads < 1 || threads > 64) throw UsageError("--threads needs a number from 1 to 64");

    velmora::console::ConsoleSettings settings;
    if (auto root = Given(options, "web-root")) settings.webRoot = *root;
    // DatabaseUrl chooses among --db, the environment and the configuration file, in the order the
    // help text gives.
    auto db = velmora::admin::OpenAdminDatabase(
        velmora::admin::DatabaseUrl({Given(options, "db"), Given(options, "config")}));
    // The certificate and key are loaded before the server binds. A bad file raises runtime_error,
    // which main reports with exit status 1.
    auto context = tls ? velmora::console::LoadTls(*certificate, *key) : nullptr;
    // console keeps a reference to *db, and the server's handler keeps a reference to console.
    // Declaring db, console and server in this order destroys them in reverse, so nothing outlives
    // what it refers to.
    velmora::console::Console console(*db, settings);

    net::io_context io(threads);
    velmora::console::HttpServer server(io, {listen.host, listen.port}, context,
                                        [&console](const velmora::console::HttpRequest& request) {
                                            return console.Handle(request);
                                        });
    net::signal_set signals(io, SIGINT, SIGTERM);
    // SIGINT or SIGTERM stops the io_context, which makes io.run return in every thread, so the
    // workers can be joined and Run can return.
    signals.async_wait([&io](boost::system::error_code, int) { io.stop(); });
    // The bound endpoint is read back, so with port 0 the log shows the port actually chosen.
    auto bound = server.LocalEndpoint();
    velmora::appserver::LogLine(std::string("console listening on ") +
                                (tls ? "https://" : "http://") + bound.address().to_string() + ":" +
                                std::to_string(bound.port()));
    std::vector<std::thread> workers;
    // The loop starts at 1 because this thread also runs io: --threads 4 gives three workers plus
    // the main thread.
    for (int i = 1; i < threads; ++i) workers.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& worker : workers) worker.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        po::variables_map options = ParseCommandLine(argc, argv);
        // Help is checked first, so giving both --help and --version prints only the help.
        if (options.count("help")) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (options.count("version")) {
            std::printf("velmora-console %s\n", VELMORA_VERSION);
            return 0;
        }
        return Run(options);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "velmora-console: %s (see 'velmora-console --help')\n", error.what());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velmora-console: %s\n", error.what());
        return 1;
    }
}
