// A user's sign-in held open, for the console's browser test: connects to an application server
// as the client does, signs in, chooses an application, prints "signed-in", then reads its
// catalogue every half second (a client's statements) until the server refuses a statement or
// closes the connection, and prints "ended".
//   velmora-console-test-client PORT USER PASSWORD APPCODE
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "broker/ClientDataSet.h"
#include "broker/SocketConnection.h"
#include "signin/Statements.h"
#include "tests/appserver/SignInSupport.h"

namespace {

int RowsOf(velmora::SocketConnection& connection, const std::string& statement) {
    velmora::ClientDataSet rows("Probe");
    rows.RemoteServer = &connection;
    rows.ProviderName = "DataSetProvider1";
    rows.CommandText = statement;
    rows.Open();
    return rows.RecordCount();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: velmora-console-test-client PORT USER PASSWORD APPCODE\n", stderr);
        return 2;
    }
    const std::string user = argv[2];
    velmora::SocketConnection connection;
    connection.Host = "127.0.0.1";
    connection.Port = std::stoi(argv[1]);
    connection.ServerName = "VOdavaz.VOdavazDB";
    try {
        connection.SetConnected(true);
        velmora::testing::SignInAs(connection, user, argv[3]);
        if (RowsOf(connection, velmora::ApplicationQuery(argv[4])) != 1)
            throw std::runtime_error("no application " + std::string(argv[4]));
    } catch (const std::exception& error) {
        std::printf("refused: %s\n", error.what());
        return 1;
    }
    std::puts("signed-in");
    std::fflush(stdout);
    try {
        for (;;) {
            RowsOf(connection, velmora::CatalogueQuery(user));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    } catch (const std::exception& error) {
        std::printf("ended: %s\n", error.what());
    }
    return 0;
}
