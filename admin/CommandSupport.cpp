#include "admin/CommandSupport.h"

#include <limits>

#include "appserver/Server.h"
#include "settings/KeyPin.h"

namespace velmora::admin {

DatabaseChoice DatabaseChoiceOf(const Options& options) {
    DatabaseChoice choice;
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
    return options.Positional()[0];
}

// Decimal digits only, no sign, blank or suffix: "5x", " 5" and "+5" are no numbers.
int64_t NumberOption(const Options& options, const std::string& name, int64_t fallback,
                     int64_t min, int64_t max) {
    if (!options.Has(name)) return fallback;
    const std::string& text = options.Required(name);
    bool negative = !text.empty() && text[0] == '-';
    std::string digits = negative ? text.substr(1) : text;
    bool ok = !digits.empty() && digits.size() <= 18;
    for (char c : digits) ok = ok && c >= '0' && c <= '9';
    int64_t value = ok ? std::stoll(digits) * (negative ? -1 : 1) : 0;
    if (!ok || value < min || value > max)
        throw UsageError("--" + name + " '" + text + "' is not a whole number from " +
                         std::to_string(min) + " to " + std::to_string(max));
    return value;
}

namespace {

struct Endpoint {
    std::string host;
    int port = 0;
};

// HOST:PORT, with an IPv6 host in brackets ([::1]:3390).
Endpoint ParseServer(const std::string& text) {
    auto refuse = [&]() -> Endpoint {
        throw UsageError("--server '" + text + "' is not HOST:PORT with a port from 1 to 65535");
    };
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return refuse();
    Endpoint endpoint{text.substr(0, colon)};
    if (endpoint.host.front() == '[') {
        if (endpoint.host.size() < 3 || endpoint.host.back() != ']') return refuse();
        endpoint.host = endpoint.host.substr(1, endpoint.host.size() - 2);
    } else if (endpoint.host.find(':') != std::string::npos) {
        return refuse();  // an IPv6 address needs its brackets
    }
    std::string port = text.substr(colon + 1);
    bool digits = !port.empty() && port.size() <= 5;
    for (char c : port) digits = digits && c >= '0' && c <= '9';
    if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535) return refuse();
    endpoint.port = std::stoi(port);
    return endpoint;
}

}  // namespace

std::unique_ptr<SocketConnection> ServerConnection(const Options& options,
                                                   std::chrono::milliseconds timeout) {
    Endpoint endpoint = ParseServer(options.Required("server"));
    auto connection = std::make_unique<SocketConnection>();
    connection->Host = endpoint.host;
    connection->Port = endpoint.port;
    connection->ServerName = appserver::Server::kServerName;
    timeout = std::chrono::milliseconds(NumberOption(options, "timeout-ms", timeout.count(), 1,
                                                     std::numeric_limits<int>::max()));
    connection->ConnectTimeout = connection->StatementTimeout = timeout;
    if (options.Has("tls-pin")) {
        connection->TlsPin = options.Required("tls-pin");
        if (!IsWellFormedPin(connection->TlsPin))
            throw UsageError("--tls-pin '" + connection->TlsPin + "' is not a pin");
    }
    return connection;
}

}  // namespace velmora::admin
