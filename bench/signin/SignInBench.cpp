// velmora-signin-bench: the time of a whole sign-in through the broker client as the login
// window runs it (connect and greet, account, Windows account, catalogue, one application query
// per catalogue row, the login row), over pinned TLS and over plain TCP in the same run, in
// alternating order so that drift in the machine's load falls on both alike. A fresh connection
// per sign-in, as each start of the client makes one. Prints each mode's median and 90th
// percentile, and the same for its parts: the connect (TCP, TLS handshake, hello), the account
// query, each query after it, and the login row.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "broker/ClientDataSet.h"
#include "broker/SocketConnection.h"
#include "settings/Cipher.h"
#include "signin/Statements.h"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

struct Settings {
    std::string plainServer, tlsServer, pin, user, password;
    int rounds = 200;
};

struct Timing {
    std::vector<double> connectMs, signInMs;
    std::vector<double> accountMs;    // the account query (the server verifies the hash)
    std::vector<double> statementMs;  // each query after it, alone
    std::vector<double> insertMs;     // the login row
};

void SetServer(SocketConnection& connection, const std::string& server) {
    size_t colon = server.rfind(':');
    if (colon == std::string::npos) throw std::invalid_argument("a server is HOST:PORT");
    connection.Host = server.substr(0, colon);
    connection.Port = std::stoi(server.substr(colon + 1));
    connection.ServerName = "VOdavaz.VOdavazDB";
}

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

void Query(ClientDataSet& dataSet, const std::string& statement,
           std::vector<double>* statementMs = nullptr) {
    const auto start = Clock::now();
    dataSet.Close();
    dataSet.CommandText = statement;
    dataSet.Open();
    if (statementMs) statementMs->push_back(Milliseconds(Clock::now() - start));
}

void SignInOnce(const Settings& settings, const std::string& server, const std::string& pin,
                const std::string& passwordCipher, int key, Timing& timing) {
    const auto start = Clock::now();
    SocketConnection connection;
    SetServer(connection, server);
    connection.TlsPin = pin;
    connection.SetConnected(true);
    const auto connected = Clock::now();

    ClientDataSet rows("ClientDataSet1"), apps("ClientDataSet2");
    for (ClientDataSet* dataSet : {&rows, &apps}) {
        dataSet->RemoteServer = &connection;
        dataSet->ProviderName = "DataSetProvider1";
    }
    Query(rows, AccountQuery(settings.user, passwordCipher), &timing.accountMs);
    if (rows.RecordCount() == 0) throw std::runtime_error("the account was refused");
    Query(rows, WinAccountQuery(rows.FieldByName("WinUserName")), &timing.statementMs);
    if (rows.RecordCount() == 0) throw std::runtime_error("no Windows account");
    Query(rows, CatalogueQuery(settings.user), &timing.statementMs);
    std::string appName;
    for (; !rows.Eof(); rows.Next()) {
        Query(apps, ApplicationQuery(rows.FieldByName("AppCode")), &timing.statementMs);
        if (appName.empty() && apps.RecordCount() > 0) appName = apps.FieldByName("AppName");
    }
    rows.Close();
    rows.CommandText = LoginRowInsert(key, settings.user, appName, "2026-12-12 12:00:00", "BENCH");
    const auto inserting = Clock::now();
    rows.Execute();
    const auto done = Clock::now();
    timing.insertMs.push_back(Milliseconds(done - inserting));
    timing.connectMs.push_back(Milliseconds(connected - start));
    timing.signInMs.push_back(Milliseconds(done - start));
}

double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

void Report(const char* name, const std::vector<double>& plain, const std::vector<double>& tls) {
    const double plainMedian = Percentile(plain, 0.5), tlsMedian = Percentile(tls, 0.5);
    std::printf(
        "%-9s plain median %7.2f ms p90 %7.2f | tls median %7.2f ms p90 %7.2f | "
        "tls/plain %.2fx, %+.2f ms\n",
        name, plainMedian, Percentile(plain, 0.9), tlsMedian, Percentile(tls, 0.9),
        tlsMedian / plainMedian, tlsMedian - plainMedian);
}

Settings Parse(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i], value = argv[i + 1];
        if (name == "--plain")
            settings.plainServer = value;
        else if (name == "--tls")
            settings.tlsServer = value;
        else if (name == "--pin")
            settings.pin = value;
        else if (name == "--user")
            settings.user = value;
        else if (name == "--password")
            settings.password = value;
        else if (name == "--rounds")
            settings.rounds = std::stoi(value);
        else
            throw std::invalid_argument("unknown option " + name);
    }
    if (settings.plainServer.empty() || settings.tlsServer.empty() || settings.pin.empty() ||
        settings.user.empty() || settings.rounds < 1)
        throw std::invalid_argument(
            "usage: velmora-signin-bench --plain HOST:PORT --tls HOST:PORT --pin PIN "
            "--user NAME --password PW [--rounds N]");
    return settings;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Settings settings = Parse(argc, argv);
        const std::string cipher = EncryptText(settings.password);
        Timing plain, tls;
        int key = 0;
        // One warm-up of each, not counted: the server's first statements prepare themselves.
        Timing ignored;
        SignInOnce(settings, settings.plainServer, "", cipher, key++, ignored);
        SignInOnce(settings, settings.tlsServer, settings.pin, cipher, key++, ignored);
        for (int round = 0; round < settings.rounds; ++round) {
            bool tlsFirst = round % 2 == 1;
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == tlsFirst)
                    SignInOnce(settings, settings.tlsServer, settings.pin, cipher, key++, tls);
                else
                    SignInOnce(settings, settings.plainServer, "", cipher, key++, plain);
            }
        }
        std::printf("%d sign-ins each way\n", settings.rounds);
        Report("connect", plain.connectMs, tls.connectMs);
        Report("account", plain.accountMs, tls.accountMs);
        Report("query", plain.statementMs, tls.statementMs);
        Report("insert", plain.insertMs, tls.insertMs);
        Report("sign-in", plain.signInMs, tls.signInMs);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velmora-signin-bench: %s\n", error.what());
        return 1;
    }
}
