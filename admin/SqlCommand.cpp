// velmora-admin sql: statements through the data broker, in order on one connection, as a
// client sends them (a server that binds statements to the signed-in account needs the account
// query first).
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>

#include "admin/Commands.h"
#include "admin/Options.h"
#include "broker/BrokerError.h"
#include "broker/ClientDataSet.h"
#include "broker/SocketConnection.h"
#include "settings/KeyPin.h"

namespace velmora::admin {
namespace {

bool IsQueryText(const std::string& statement) {
    size_t start = statement.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return false;
    std::string word = statement.substr(start, 6);
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word == "select";
}

void PrintRow(const std::vector<std::string>& values) {
    std::string line;
    for (size_t i = 0; i < values.size(); ++i) line += (i ? "\t" : "") + values[i];
    std::printf("%s\n", line.c_str());
}

void RunStatement(ClientDataSet& dataSet, const std::string& statement) {
    dataSet.Close();
    dataSet.CommandText = statement;
    if (!IsQueryText(statement)) {
        dataSet.Execute();
        std::printf("%llu rows affected\n",
                    static_cast<unsigned long long>(dataSet.RowsAffected()));
        return;
    }
    dataSet.Open();
    PrintRow(dataSet.FieldNames());
    for (; !dataSet.Eof(); dataSet.Next()) {
        std::vector<std::string> values;
        for (size_t i = 0; i < dataSet.FieldNames().size(); ++i)
            values.push_back(dataSet.FieldByIndex(i));
        PrintRow(values);
    }
}

}  // namespace

int RunSql(const Args& args) {
    Options options(args, {"server", "timeout-ms", "tls-pin"});
    if (options.Help()) {
        std::fputs(
            "usage: velmora-admin sql --server HOST:PORT [--tls-pin PIN] [--timeout-ms MS]\n"
            "                         STATEMENT...\n"
            "Runs the statements in order on one connection, so that the account query can sign\n"
            "the connection in before the statements that need it. A query prints its rows\n"
            "tab-separated under a header line; an insert or update prints the rows it changed;\n"
            "an empty line separates the results. The first refused statement prints the\n"
            "server's error and ends with exit code 1; the statements after it are not sent.\n"
            "With --tls-pin the connection is TLS 1.3 to a server holding the key of PIN only.\n",
            stdout);
        return 0;
    }
    if (options.Positional().empty()) throw UsageError("expected STATEMENT...");
    const std::string& server = options.Required("server");
    size_t colon = server.rfind(':');
    if (colon == std::string::npos || colon == 0) throw UsageError("--server needs HOST:PORT");

    SocketConnection connection;
    connection.Host = server.substr(0, colon);
    try {
        connection.Port = std::stoi(server.substr(colon + 1));
    } catch (const std::exception&) {
        throw UsageError("--server needs HOST:PORT");
    }
    connection.ServerName = "VOdavaz.VOdavazDB";
    if (options.Has("tls-pin")) {
        connection.TlsPin = options.Required("tls-pin");
        if (!IsWellFormedPin(connection.TlsPin))
            throw UsageError("--tls-pin '" + connection.TlsPin + "' is not a pin");
    }
    if (options.Has("timeout-ms")) {
        int milliseconds = 0;
        try {
            milliseconds = std::stoi(options.Required("timeout-ms"));
        } catch (const std::exception&) {
        }
        if (milliseconds <= 0) throw UsageError("--timeout-ms needs a positive whole number");
        connection.ConnectTimeout = connection.StatementTimeout =
            std::chrono::milliseconds(milliseconds);
    }
    connection.SetConnected(true);

    ClientDataSet dataSet("ClientDataSet1");
    dataSet.RemoteServer = &connection;
    dataSet.ProviderName = "DataSetProvider1";
    const std::vector<std::string>& statements = options.Positional();
    for (size_t i = 0; i < statements.size(); ++i) {
        if (i > 0) std::printf("\n");
        try {
            RunStatement(dataSet, statements[i]);
        } catch (const BrokerError& error) {
            std::fflush(stdout);
            if (statements.size() == 1) throw;
            throw BrokerError("statement " + std::to_string(i + 1) + " of " +
                              std::to_string(statements.size()) + ": " + error.what());
        }
    }
    return 0;
}

}  // namespace velmora::admin
