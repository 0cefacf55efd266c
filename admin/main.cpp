// velmora-admin: sets an installation up and checks it.
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <string>

#include "admin/Commands.h"
#include "admin/Options.h"

namespace {

using velmora::admin::Args;

struct Command {
    int (*run)(const Args&);
    const char* summary;
};

const std::map<std::string, Command>& CommandTable() {
    using namespace velmora::admin;
    static const std::map<std::string, Command> table = {
        {"encrypt", {RunEncrypt, "encrypt TEXT                 print the cipher text of TEXT"}},
        {"decrypt", {RunDecrypt, "decrypt CIPHERTEXT           print the clear text"}},
        {"profile", {RunProfile, "profile make|show ...        write or read a VOdavaz.dat"}},
        {"lookup", {RunLookup, "lookup publish ...           write a lookup file ip/CODE.txt"}},
        {"init", {RunInit, "init --db URL                create the tables (idempotent)"}},
        {"user", {RunUser, "user add|passwd|remove ...   sign-in accounts"}},
        {"winuser", {RunWinUser, "winuser add ...              Windows accounts"}},
        {"app", {RunApp, "app add ...                  catalogue applications"}},
        {"grant", {RunGrant, "grant USER CODE ...          let a user run an application"}},
        {"revoke", {RunRevoke, "revoke USER CODE ...         take it back"}},
        {"log", {RunLog, "log list ...                 the session log"}},
        {"tls", {RunTls, "tls make|pin ...             the server's TLS key pair and its pin"}},
        {"sql", {RunSql, "sql --server HOST:PORT STMT... statements through the broker"}},
    };
    return table;
}

void PrintUsage(std::FILE* out) {
    std::fputs("usage: velmora-admin COMMAND [ARGS...]\n\ncommands:\n", out);
    for (const auto& [name, command] : CommandTable()) std::fprintf(out, "  %s\n", command.summary);
    std::fputs("\n'velmora-admin COMMAND --help' describes one command.\n", out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        PrintUsage(stderr);
        return 2;
    }
    std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        PrintUsage(stdout);
        return 0;
    }
    auto found = CommandTable().find(name);
    if (found == CommandTable().end()) {
        std::fprintf(stderr, "velmora-admin: unknown command '%s'\n", name.c_str());
        PrintUsage(stderr);
        return 2;
    }
    try {
        return found->second.run(Args(argv + 2, argv + argc));
    } catch (const velmora::admin::UsageError& error) {
        std::fprintf(stderr, "velmora-admin %s: %s (see 'velmora-admin %s --help')\n", name.c_str(),
                     error.what(), name.c_str());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velmora-admin %s: %s\n", name.c_str(), error.what());
        return 1;
    }
}
