// velmora-admin ping: do an application server and its database answer? For monitoring.
#include <chrono>
#include <cstdio>
#include <string>

#include "admin/CommandSupport.h"
#include "admin/Commands.h"
#include "broker/BrokerError.h"
#include "broker/ClientDataSet.h"
#include "settings/Cipher.h"
#include "signin/Statements.h"

namespace velmora::admin {
namespace {

// The name asked for. Any answer will do: no account of this name, or one whose password is not
// "-", both need the database; the server counts and logs it as a failed sign-in.
constexpr const char* kPingUser = "velmora-admin ping";

using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The account query for kPingUser: the server must look the name up in its database, so an
// answer, even an empty one, means the database answers. A server that cannot reach it answers
// "database unavailable".
void AskForAnAccount(SocketConnection& connection) {
    ClientDataSet dataSet("ClientDataSet1");
    dataSet.RemoteServer = &connection;
    dataSet.ProviderName = "DataSetProvider1";
    dataSet.CommandText = AccountQuery(kPingUser, EncryptText("-"));
    dataSet.Open();
}

}  // namespace

int Ping(const Options& options) {
    options.ExpectPositional(0, "no words");
    const std::string& server = options.Required("server");
    auto connection = ServerConnection(options, std::chrono::milliseconds(5000));
    auto start = Clock::now();
    try {
        connection->SetConnected(true);
    } catch (const BrokerError& error) {
        throw CommandError(server + ": " + error.what());
    }
    long long greeted = MillisecondsSince(start);
    try {
        AskForAnAccount(*connection);
    } catch (const BrokerError& error) {
        throw CommandError(server + ": the server answers (in " + std::to_string(greeted) +
                           " ms), but not its database: " + error.what());
    }
    std::printf("%s answered in %lld ms, its database in %lld ms\n", server.c_str(), greeted,
                MillisecondsSince(start) - greeted);
    return 0;
}

}  // namespace velmora::admin
