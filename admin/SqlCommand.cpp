// velmora-admin sql: statements through the data broker, in order on one connection, as a
// client sends them (a server that binds statements to the signed-in account needs the account
// query first).
#include <cctype>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "admin/CommandSupport.h"
#include "admin/Commands.h"
#include "broker/BrokerError.h"
#include "broker/ClientDataSet.h"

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

// One statement per line of standard input (a line ending "\r\n" or "\n"), empty lines
// skipped: statements that carry a password's cipher text stay off the command line.
std::vector<std::string> StatementsOfInput() {
    std::vector<std::string> statements;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos) statements.push_back(line);
    }
    return statements;
}

}  // namespace

int Sql(const Options& options) {
    if (options.Has("stdin") && !options.Positional().empty())
        throw UsageError("give the statements as words or on standard input (--stdin), not both");
    const std::vector<std::string> statements =
        options.Has("stdin") ? StatementsOfInput() : options.Positional();
    if (statements.empty()) throw UsageError("expected STATEMENT...");
    auto connection = ServerConnection(options, std::chrono::milliseconds(30000));
    connection->SetConnected(true);

    ClientDataSet dataSet("ClientDataSet1");
    dataSet.RemoteServer = connection.get();
    dataSet.ProviderName = "DataSetProvider1";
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
