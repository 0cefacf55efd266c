// velmora-appserver-bench: the load tool of bench/appserver/run.
//   seed   --db URL --users N            N accounts "user0".."userN-1", password "secret"
//   direct --db URL --clients N --seconds S
//   server --server HOST:PORT --clients N --seconds S [--rate R]   R statements/s in all
//   idle   --server HOST:PORT --connections N --pid PID
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

#include "appserver/Database.h"
#include "appserver/Schema.h"
#include "bench/appserver/DirectLoad.h"
#include "bench/appserver/ServerLoad.h"
#include "settings/Cipher.h"

namespace {

using namespace velmora;

// The account the load signs in with: in the middle of the seeded ones.
const std::string kUser = "user500";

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
    std::string cipher = EncryptText("secret");
    int users = std::stoi(Need(options, "users"));
    // Names and cipher texts of our own making, free of quotes: one transaction is much
    // faster than a commit per row.
    std::vector<std::string> inserts;
    for (int i = 0; i < users; ++i)
        inserts.push_back("insert into TSUsers (UserName, Password, WinUserName) values ('user" +
                          std::to_string(i) + "', '" + cipher + "', 'rdp')");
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
        std::fputs("usage: velmora-appserver-bench seed|direct|server|idle --option value ...\n",
                   stderr);
        return 2;
    }
    try {
        std::string mode = argv[1];
        auto options = Options(argc, argv);
        if (mode == "seed") return Seed(options);
        const std::string cipher = EncryptText("secret");
        if (mode == "direct") {
            std::string url = Need(options, "db");
            int clients = std::stoi(Need(options, "clients"));
            double seconds = std::stod(Need(options, "seconds"));
            auto figures = url.rfind("sqlite:", 0) == 0
                               ? bench::DirectSqlite(url.substr(7), clients, seconds, kUser, cipher)
                               : bench::DirectPostgres(url, clients, seconds, kUser, cipher);
            std::printf("%s\n", bench::Describe(std::move(figures)).c_str());
            return 0;
        }
        std::string host;
        int port = 0;
        SplitServer(Need(options, "server"), host, port);
        if (mode == "server") {
            auto figures =
                bench::ServerLoad(host, port, std::stoi(Need(options, "clients")),
                                  std::stod(Need(options, "seconds")), kUser, cipher,
                                  options.count("rate") ? std::stod(options["rate"]) : 0);
            std::printf("%s\n", bench::Describe(std::move(figures)).c_str());
            return 0;
        }
        if (mode == "idle")
            return bench::IdleConnections(host, port, std::stoi(Need(options, "connections")),
                                          std::stoi(Need(options, "pid")));
        throw std::invalid_argument("unknown mode " + mode);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velmora-appserver-bench: %s\n", error.what());
        return 1;
    }
}
