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
        {"init", {RunInit, "init                         create the tables (idempotent)"}},
        {"backup", {RunBackup, "backup --to FILE             copy a SQLite database while it is in use"}},
        {"user", {RunUser, "user ACTION ...              sign-in accounts: add passwd set remove list show"}},
        {"winuser", {RunWinUser, "winuser ACTION ...           Windows accounts: add passwd remove list show"}},
        {"app", {RunApp, "app ACTION ...               applications: add set remove list show"}},
        {"grant", {RunGrant, "grant USER CODE | list       let a user run an application; list the grants"}},
        {"revoke", {RunRevoke, "revoke USER CODE             take a grant back"}},
        {"log", {RunLog, "log list|prune ...           the session log"}},
        {"ping", {RunPing, "ping --server HOST:PORT      check that a server answers"}},
        {"tls", {RunTls, "tls make|pin ...             the server's TLS key pair and its pin"}},
        {"operator", {RunOperator, "operator ACTION ...          web console operators: add passwd reset-totp remove list"}},
        {"audit", {RunAudit, "audit list ...               the operators' changes, newest first"}},
        {"sql", {RunSql, "sql --server HOST:PORT STMT... statements through the broker"}},
    };
    return table;
}

void PrintUsage(std::FILE* out) {
    std::fputs("usage: velmora-admin COMMAND [ARGS...]\n\ncommands:\n", out);
    for (const auto& [name, command] : CommandTable()) std::fprintf(out, "  %s\n", command.summary);
    std::fputs("\nThe database commands take --db URL (sqlite:PATH or postgresql://...), or\n"
               "without it the environment variable VELMORA_DB.\n"
               "'velmora-admin COMMAND --help' describes one command; 'velmora-admin --version'\n"
               "prints the version.\n",
               out);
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
    if (name == "--version") {
        std::printf("velmora-admin %s\n", VELMORA_VERSION);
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
