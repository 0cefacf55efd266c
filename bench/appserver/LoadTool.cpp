// velmora-appserver-bench: the load tool of bench/appserver/run.
//   seed    --db URL --users N          N accounts "user0".."userN-1", password "secret", each
//                                       with the Windows account "rdp" and applications
//                                       APP1..APP3
//   direct  --db URL --clients N --seconds S                the application query on the backend
//   server  --server HOST:PORT --clients N --seconds S [--rate R]   signed in, then the
//                                       application query; R statements/s in all
//   signins --server HOST:PORT --clients N --seconds S [--without-account-query 1]
//                                       whole sign-ins, or all of one but its account query
//   guess   --server HOST:PORT --from ADDRESS --connections N --seconds S --threshold T
//           [--log SERVER_LOG]          the server's log, to count the passwords it checked
//   hash    --seconds S                 one verification's cost
//   idle    --server HOST:PORT --connections N --pid PID
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

#include "appserver/Database.h"
#include "appserver/PasswordHash.h"
#include "appserver/Schema.h"
#include "bench/appserver/AttackLoad.h"
#include "bench/appserver/DirectLoad.h"
#include "bench/appserver/GuessLoad.h"
#include "bench/appserver/ServerLoad.h"
#include "settings/Cipher.h"

namespace {

using namespace velmora;

// The account the load signs in with: in the middle of the seeded ones.
bench::BenchAccount Account() {
    return {"user500", EncryptText("secret"), "rdp", {"APP1", "APP2", "APP3"}, "App 1"};
}
constexpr int kSeededUsers = 1000;

std::map<std::string, std::string> Options(int argc, char** argv) {
    std::map<std::string, std::string> options;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        if (name.rfind("--", 0) != 0) throw std::invalid_argument("bad option " + name);
        options[name.substr(2)] = argv[i + 1];
    }
    return options;
}

std::string Need(std::map<std::string, std::string>& options, const std::string& name) {
    if (!options.count(name)) throw std::invalid_argument("missing --" + name);
    return options[name];
}

int Seed(std::map<std::string, std::string>& options) {
    auto database = appserver::OpenDatabase(Need(options, "db"), 1, appserver::MissingFile::Create);
    appserver::CreateSchema(*database);
    // One hash for every account: each still costs a whole verification at its sign-in, and
    // seeding stays quick. Names and values of our own making, free of quotes: one transaction
    // is much faster than a commit per row.
    const std::string hash = appserver::HashSignInPassword(EncryptText("secret"));
    int users = std::stoi(Need(options, "users"));
    std::vector<std::string> inserts = {
        "insert into TSWinUsers (UserName, Password) values ('rdp', '" + EncryptText("WinPw") +
        "')"};
    for (int app = 1; app <= 3; ++app)
        inserts.push_back(
            "insert into TSApps (AppCode, AppName, AppFileName, AppWorkDir) "
            "values ('APP" +
            std::to_string(app) + "', 'App " + std::to_string(app) + "', 'C:\\app.exe', 'C:\\')");
    for (int i = 0; i < users; ++i) {
        std::string user = "'user" + std::to_string(i) + "'";
        inserts.push_back("insert into TSUsers (UserName, Password, WinUserName) values (" + user +
                          ", '" + hash + "', 'rdp')");
        for (int app = 1; app <= 3; ++app)
            inserts.push_back("insert into TSUserApps (UserName, AppCode, IsDefault) values (" +
                              user + ", 'APP" + std::to_string(app) + "', 0)");
    }
    database->RunInTransaction(inserts);
    return 0;
}

void SplitServer(const std::string& address, std::string& host, int& port) {
    size_t colon = address.rfind(':');
    if (colon == std::string::npos) throw std::invalid_argument("--server needs HOST:PORT");
    host = address.substr(0, colon);
    port = std::stoi(address.substr(colon + 1));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(
            "usage: velmora-appserver-bench seed|direct|server|signins|guess|attack|hash|idle "
            "--option value ...\n",
            stderr);
        return 2;
    }
    try {
        std::string mode = argv[1];
        auto options = Options(argc, argv);
        if (mode == "seed") return Seed(options);
        if (mode == "hash") return bench::HashCost(std::stod(Need(options, "seconds")));
        const bench::BenchAccount account = Account();
        if (mode == "direct") {
            std::string url = Need(options, "db");
            int clients = std::stoi(Need(options, "clients"));
            double seconds = std::stod(Need(options, "seconds"));
            const std::string& app = account.appCodes[0];
            auto figures = url.rfind("sqlite:", 0) == 0
                               ? bench::DirectSqlite(url.substr(7), clients, seconds, app)
                               : bench::DirectPostgres(url, clients, seconds, app);
            std::printf("%s\n", bench::Describe(std::move(figures)).c_str());
            return 0;
        }
        std::string host;
        int port = 0;
        SplitServer(Need(options, "server"), host, port);
        if (mode == "server" || mode == "signins") {
            int clients = std::stoi(Need(options, "clients"));
            double seconds = std::stod(Need(options, "seconds"));
            auto figures =
                mode == "signins"
                    ? bench::SignInLoad(host, port, clients, seconds, account,
                                        !options.count("without-account-query"))
                    : bench::ServerLoad(host, port, clients, seconds, account,
                                        options.count("rate") ? std::stod(options["rate"]) : 0);
            std::printf("%s\n", bench::Describe(std::move(figures)).c_str());
            return 0;
        }
        if (mode == "guess")
            return bench::GuessLoad(
                host, port, Need(options, "from"), std::stoi(Need(options, "connections")),
                std::stod(Need(options, "seconds")), std::stoi(Need(options, "threshold")),
                kSeededUsers, options.count("log") ? options["log"] : "");
        if (mode == "attack")
            return bench::AttackLoad(
                host, port, Account().user, std::stoi(Need(options, "others")),
                std::stoi(Need(options, "addresses")), std::stoi(Need(options, "connections")),
                std::stod(Need(options, "seconds")), Need(options, "from"),
                std::stoi(Need(options, "pid")), Need(options, "log"));
        if (mode == "idle")
            return bench::IdleConnections(host, port, std::stoi(Need(options, "connections")),
                                          std::stoi(Need(options, "pid")), account);
        throw std::invalid_argument("unknown mode " + mode);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velmora-appserver-bench: %s\n", error.what());
        return 1;
    }
}
