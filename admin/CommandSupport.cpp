/*
 * Gives the command handlers shared plumbing. It turns --db and --config into a DatabaseChoice and
 * opens that database. It maps --if-exists and --if-not-exists to IfPresent and reads a command's
 * single positional word. It also parses numeric options and builds an unconnected
 * SocketConnection from --server, --tls-pin and --timeout-ms. Faults from ParseWholeNumber and
 * ParseEndpoint are rethrown as UsageError prefixed with the option and its text, so the operator
 * sees which value was wrong.
 */
#include "admin/CommandSupport.h"

#include <limits>

#include "appserver/Server.h"
#include "broker/Endpoint.h"
#include "settings/KeyPin.h"

namespace velmora::admin {

const char* const kDatabaseHelp =
    "The database is --db URL (sqlite:PATH or postgresql://...); without it, the environment\n"
    "variable VELMORA_DB; without that, the db line of the server's configuration file,\n"
    "/etc/velmora/appserver.conf or the one --config FILE names.\n";

DatabaseChoice DatabaseChoiceOf(const Options& options) {
    DatabaseChoice choice;
    // Absent options leave their fields unset, and DatabaseUrl decides the fallbacks.
    if (options.Has("db")) choice.db = options.Required("db");
    if (options.Has("config")) choice.config = options.Required("config");
    return choice;
}

std::unique_ptr<appserver::Database> OpenDatabase(const Options& options,
                                                  appserver::MissingFile missing) {
    return OpenAdminDatabase(DatabaseUrl(DatabaseChoiceOf(options)), missing);
}

IfPresent IfPresentOption(const Options& options, const std::string& name) {
    return options.Has(name) ? IfPresent::Skip : IfPresent::Refuse;
}

const std::string& OneWord(const Options& options, const std::string& what) {
    options.ExpectPositional(1, what);
    // ExpectPositional(1) has checked the count, so index 0 exists.
    return options.Positional()[0];
}

// Numbers and HOST:PORT by the rules every program here shares (broker/Endpoint.h).
int64_t NumberOption(const Options& options, const std::string& name, int64_t fallback, int64_t min,
                     int64_t max) {
    if (!options.Has(name)) return fallback;
    const std::string& text = options.Required(name);
    try {
        return ParseWholeNumber(text, min, max);
    } catch (const ParseFault& fault) {
        // For example, --limit abc yields "--limit 'abc' " followed by the parser's reason.
        throw UsageError("--" + name + " '" + text + "' " + fault.what());
    }
}

namespace {

Endpoint ServerOption(const Options& options) {
    const std::string& text = options.Required("server");
    try {
        return ParseEndpoint(text);
    } catch (const ParseFault& fault) {
        throw UsageError("--server '" + text + "' " + fault.what());
    }
}

}  // namespace

std::unique_ptr<SocketConnection> ServerConnection(const Options& options,
                                                   std::chrono::milliseconds timeout) {
    Endpoint endpoint = ServerOption(options);
    auto connection = std::make_unique<SocketConnection>();
    connection->Host = endpoint.host;
    connection->Port = endpoint.port;
    connection->ServerName = appserver::Server::kServerName;
    // The caller's timeout is the fallback. A given --timeout-ms must lie from 1 to the int
    // maximum, and one value serves both connecting and each statement.
    timeout = std::chrono::milliseconds(
        NumberOption(options, "timeout-ms", timeout.count(), 1, std::numeric_limits<int>::max()));
    connection->ConnectTimeout = connection->StatementTimeout = timeout;
    if (options.Has("tls-pin")) {
        connection->TlsPin = options.Required("tls-pin");
        // Only the pin's form is checked here, not whether it matches the server.
        if (!IsWellFormedPin(connection->TlsPin))
            throw UsageError("--tls-pin '" + connection->TlsPin + "' is not a pin");
    }
    return connection;
}

}  // namespace velmora::admin
