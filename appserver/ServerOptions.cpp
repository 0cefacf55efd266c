#include "appserver/ServerOptions.h"

#include <boost/program_options.hpp>
#include <fstream>
#include <sstream>

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "unknown"
#endif

namespace velmora::appserver {

namespace po = boost::program_options;

namespace {

void NeedRange(const po::variables_map& given, const char* name, long lowest, long highest) {
    if (!given.count(name)) return;
    long value = given[name].as<long>();
    if (value < lowest || value > highest)
        throw OptionsError(std::string("--") + name + " needs a whole number from " +
                           std::to_string(lowest) + " to " + std::to_string(highest));
}

// HOST:PORT, where HOST is a name, an IPv4 address or an IPv6 address in brackets.
void ParseListen(const std::string& listen, ServerSettings& settings) {
    size_t colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == listen.size())
        throw OptionsError("--listen needs HOST:PORT");
    settings.host = listen.substr(0, colon);
    if (settings.host.size() > 2 && settings.host.front() == '[' && settings.host.back() == ']')
        settings.host = settings.host.substr(1, settings.host.size() - 2);
    const std::string port = listen.substr(colon + 1);
    size_t used = 0;
    long value = -1;
    try {
        value = std::stol(port, &used);
    } catch (const std::exception&) {
    }
    if (used != port.size() || value < 0 || value > 65535)
        throw OptionsError("--listen needs a port from 0 to 65535");
    settings.port = static_cast<int>(value);
}

}  // namespace

ParsedOptions ParseServerOptions(const std::vector<std::string>& arguments,
                                 const char* databaseFromEnvironment) {
    ParsedOptions parsed;
    ServerSettings& settings = parsed.settings;

    po::options_description general("Options (also as name = value lines of the --config file)");
    // One option a line, as the table it is.
    // clang-format off
    general.add_options()
        ("listen", po::value<std::string>()->default_value("0.0.0.0:3390"),
         "HOST:PORT to accept clients on")
        ("db", po::value<std::string>(),
         "database: sqlite:PATH or postgresql://... (default: $VELMORA_DB)")
        ("threads", po::value<long>()->default_value(settings.threads), "socket threads")
        ("db-pool", po::value<long>()->default_value(settings.dbPool),
         "database connections, and threads for statements that may block")
        ("frame-timeout-ms", po::value<long>()->default_value(settings.frameTimeout.count()),
         "time for the hello and for the rest of a frame once it began")
        ("signin-timeout", po::value<long>()->default_value(settings.signInTimeout.count() / 1000),
         "seconds a connection has to sign in before it is closed")
        ("statement-timeout",
         po::value<long>()->default_value(settings.statementTimeout.count() / 1000),
         "seconds a PostgreSQL statement may take (0: no limit)")
        ("shutdown-grace", po::value<long>()->default_value(settings.shutdownGrace.count() / 1000),
         "seconds to answer the statements received after SIGTERM")
        ("max-connections",
         po::value<long>()->default_value(static_cast<long>(settings.limits.total)),
         "open connections in all (also bounded by the descriptor limit)")
        ("max-connections-per-address",
         po::value<long>()->default_value(static_cast<long>(settings.limits.perAddress)),
         "open connections from one peer address")
        ("tls-cert", po::value<std::string>(),
         "PEM certificate (chain): the listener speaks TLS 1.3 only")
        ("tls-key", po::value<std::string>(), "PEM private key of --tls-cert")
        ("http", po::value<std::string>(),
         "HOST:PORT of the /healthz and /metrics endpoint (default: none; keep it on loopback)")
        ("session-heartbeat-ms",
         po::value<long>()->default_value(settings.liveSessions.heartbeat.count()),
         "how often the live sessions table is brought up to date (0: not written)");
    // clang-format on
    AddSignInOptions(general, settings.signIn);

    po::options_description commandLineOnly("Command line only");
    // clang-format off
    commandLineOnly.add_options()
        ("config", po::value<std::string>(), "configuration FILE")
        ("version", "print the version and exit")
        ("help", "print this help and exit");
    // clang-format on

    po::options_description everything;
    everything.add(general).add(commandLineOnly);

    po::variables_map given;
    try {
        std::vector<std::string> words(arguments.begin(), arguments.end());
        po::store(po::command_line_parser(words).options(everything).run(), given);
        if (given.count("help")) {
            std::ostringstream text;
            text << "usage: velmora-appserver [--config FILE] [options]\n" << everything;
            return {ParsedOptions::Action::Help, settings, text.str()};
        }
        if (given.count("version"))
            return {ParsedOptions::Action::Version, settings,
                    std::string("velmora-appserver ") + VELMORA_VERSION + "\n"};
        // Stored second, the file fills only what the command line left unset.
        if (given.count("config")) {
            const std::string path = given["config"].as<std::string>();
            std::ifstream file(path);
            if (!file) throw OptionsError("cannot read the configuration file " + path);
            try {
                po::store(po::parse_config_file(file, general), given);
            } catch (const po::error& fault) {
                throw OptionsError(path + ": " + fault.what());
            }
        }
        po::notify(given);
    } catch (const po::error& fault) {
        throw OptionsError(fault.what());
    }

    if (given.count("db"))
        settings.databaseUrl = given["db"].as<std::string>();
    else if (databaseFromEnvironment && *databaseFromEnvironment)
        settings.databaseUrl = databaseFromEnvironment;
    else
        throw OptionsError("no database: give --db, db in the configuration file, or VELMORA_DB");

    ParseListen(given["listen"].as<std::string>(), settings);
    NeedRange(given, "threads", 1, 256);
    NeedRange(given, "db-pool", 1, 256);
    NeedRange(given, "frame-timeout-ms", 1, 3600 * 1000);
    NeedRange(given, "signin-timeout", 1, 24 * 3600);
    NeedRange(given, "statement-timeout", 0, 3600);
    NeedRange(given, "shutdown-grace", 0, 3600);
    NeedRange(given, "max-connections", 1, 10'000'000);
    NeedRange(given, "max-connections-per-address", 1, 10'000'000);
    NeedRange(given, "session-heartbeat-ms", 0, 20'000);
    settings.threads = static_cast<int>(given["threads"].as<long>());
    settings.dbPool = static_cast<int>(given["db-pool"].as<long>());
    settings.frameTimeout = std::chrono::milliseconds(given["frame-timeout-ms"].as<long>());
    settings.signInTimeout = std::chrono::seconds(given["signin-timeout"].as<long>());
    settings.statementTimeout = std::chrono::seconds(given["statement-timeout"].as<long>());
    settings.shutdownGrace = std::chrono::seconds(given["shutdown-grace"].as<long>());
    settings.limits.total = static_cast<size_t>(given["max-connections"].as<long>());
    settings.limits.perAddress =
        static_cast<size_t>(given["max-connections-per-address"].as<long>());

    settings.liveSessions.heartbeat =
        std::chrono::milliseconds(given["session-heartbeat-ms"].as<long>());
    if (given.count("http")) {
        ServerSettings http;
        ParseListen(given["http"].as<std::string>(), http);
        settings.http = given["http"].as<std::string>();
    }

    if (given.count("tls-cert") != given.count("tls-key"))
        throw OptionsError("--tls-cert and --tls-key go together");
    if (given.count("tls-cert")) {
        settings.tlsCertificate = given["tls-cert"].as<std::string>();
        settings.tlsKey = given["tls-key"].as<std::string>();
    }
    return parsed;
}

}  // namespace velmora::appserver
