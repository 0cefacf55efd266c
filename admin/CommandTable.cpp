/*
 * Parses the tool's command line against a fixed table of command groups, commands and options,
 * and writes every help text from that same table. RunCommandLine answers the help and version
 * words itself. It then finds the group named by the first word and hands the remaining words to
 * Dispatch. Dispatch parses them against the options of every command in the group, chooses one
 * command by its action word, refuses options that belong to the group's other commands, and runs
 * that command's handler. Exceptions raised along the way become the documented exit codes. The
 * option catalogue, the groups and the commands are function-local statics, each built once on its
 * first call.
 */
#include "admin/CommandTable.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "admin/CommandSupport.h"
#include "admin/Commands.h"
#include "admin/PasswordInput.h"

namespace velmora::admin {
namespace {

// The paragraphs that explain options, each written once; a group's help shows those of the
// options its commands take.

constexpr const char* kFormatNote =
    "--format tsv (the default: tab-separated, no header; a tab or line break in a value is\n"
    "written \\t, \\n or \\r), csv (with a header line) or json, which give values exactly.\n";

// Shared by both --if-not-exists and --if-exists; the note pointer is the same for both, so a
// group's help prints this paragraph only once.
constexpr const char* kIfPresentNote =
    "An add of a name that exists is refused with exit code 3 (--if-not-exists: left as it is,\n"
    "exit 0); a remove of one that does not exist with 1 (--if-exists: nothing to do, exit 0).\n";

// One paragraph for all three server options; ping and sql each show it once, however many of the
// three they take.
constexpr const char* kServerNote =
    "--server HOST:PORT is the application server ([ADDRESS]:PORT for IPv6); --timeout-ms MS\n"
    "bounds connecting and each answer. With --tls-pin PIN the connection is TLS 1.3 and\n"
    "succeeds only with a server that holds the key of PIN ('velmora-admin tls pin').\n";

// takesValue decides whether Declare treats the option as taking a value ("--to FILE") or as a
// bare switch ("--cascade").
struct OptionInfo {
    bool takesValue;
    const char* note;  // nullptr: the command's own help says what it does
};

// Every name in a Command's options list must be a key here, because both Declare and
// PrintGroupHelp look it up with at(), which throws std::out_of_range for a missing name. Notes
// are compared by pointer, so options that share one constant share one help paragraph.
const std::map<std::string, OptionInfo>& OptionCatalogue() {
    // A function-local static, built on first use; that avoids depending on the initialization
    // order of other translation units' globals.
    static const std::map<std::string, OptionInfo> catalogue = {
        {"db", {true, kDatabaseHelp}},
        {"config", {true, kDatabaseHelp}},
        {"format", {true, kFormatNote}},
        {"password", {true, kPasswordHelp}},
        {"password-file", {true, kPasswordHelp}},
        {"password-stdin", {false, kPasswordHelp}},
        {"if-not-exists", {false, kIfPresentNote}},
        {"if-exists", {false, kIfPresentNote}},
        {"server", {true, kServerNote}},
        {"tls-pin", {true, kServerNote}},
        {"timeout-ms", {true, kServerNote}},
        {"win-user", {true, nullptr}},
        {"cascade", {false, nullptr}},
        {"name", {true, nullptr}},
        {"file", {true, nullptr}},
        {"dir", {true, nullptr}},
        {"default", {true, nullptr}},
        {"user", {true, nullptr}},
        {"since", {true, nullptr}},
        {"until", {true, nullptr}},
        {"before", {true, nullptr}},
        {"reason", {true, nullptr}},
        {"to", {true, nullptr}},
        {"from", {true, nullptr}},
        {"code", {true, nullptr}},
        {"port", {true, nullptr}},
        {"out", {true, nullptr}},
        {"rdp-pin", {true, nullptr}},
        {"rdp-server", {true, nullptr}},
        {"root", {true, nullptr}},
        {"ip", {true, nullptr}},
        {"notice", {true, nullptr}},
        {"end", {false, nullptr}},
        {"cert", {true, nullptr}},
        {"key", {true, nullptr}},
        {"days", {true, nullptr}},
        {"stdin", {false, nullptr}},
        {"operator", {true, nullptr}},
        {"limit", {true, nullptr}},
    };
    return catalogue;
}

// The options every database command takes.
std::vector<std::string> Db(std::vector<std::string> more = {}) {
    // Appends after the command's own options. Db() alone gives {"db", "config"}, and UsesDatabase
    // later keys on that "db".
    more.insert(more.end(), {"db", "config"});
    return more;
}
// Example: Password({"if-not-exists"}) gives {"if-not-exists", "password", "password-file",
// "password-stdin", "db", "config"}. Every password command is therefore a database command too.
std::vector<std::string> Password(std::vector<std::string> more) {
    more.insert(more.end(), {"password", "password-file", "password-stdin"});
    return Db(more);
}
// It has no "db", so ping's usage line gets no "[--db URL]".
const std::vector<std::string> kServerOptions = {"server", "tls-pin", "timeout-ms"};

}  // namespace

// The order here is the order of the groups in PrintUsage. FindGroup returns the first entry with
// a matching name.
const std::vector<Group>& Groups() {
    static const std::vector<Group> groups = {
        {"init", "create the tables (idempotent)",
         "Creates the tables and their indexes; running it again changes nothing. Only init\n"
         "creates a SQLite file; every other command refuses a path where none is.\n"},
        {"backup", "copy a SQLite database while it is in use",
         "Copies a SQLite database to FILE while servers keep using it (SQLite's online backup):\n"
         "the copy is one consistent moment of the database, readable by its owner only, and\n"
         "FILE is replaced only once the copy is complete. 'velmora-admin restore' puts it back.\n"
         "A PostgreSQL database is copied with pg_dump instead.\n"},
        {"restore", "put a SQLite backup in the database's place",
         "Replaces a SQLite database with the copy FILE, exactly as the copy is. Refused while a\n"
         "process (a server) has the database open: stop the servers first. FILE must pass\n"
         "SQLite's integrity check and hold the installation's tables. The database's old -wal\n"
         "and -shm files are removed, so nothing written after the copy comes back; the restored\n"
         "file keeps the owner and mode of the file it replaces.\n"},
        {"user", "sign-in accounts",
         "Sign-in accounts. add makes one whose sessions log on as the Windows account WIN, which\n"
         "must exist ('velmora-admin winuser add'); passwd sets a new sign-in password; set "
         "changes\n"
         "the Windows account; remove takes the account, its grants and its lock away. The\n"
         "password is stored as an Argon2id hash of its cipher text, never as text that could be\n"
         "turned back. list prints UserName, WinUserName and PasswordForm (hash, or cipher-text\n"
         "for an account made before hashing, hashed at its next sign-in); show prints one\n"
         "account, the applications it may run in catalogue order, and its lock.\n"
         "lock refuses the account's sign-ins from now on, exactly as a wrong password is\n"
         "refused, and signs its open connections out at their next statement; unlock lifts it.\n"},
        {"winuser", "Windows accounts of the terminal server",
         "Windows accounts of the terminal server, under which the users' sessions log on. Their\n"
         "passwords are stored as cipher texts, since the client needs them back to log on.\n"
         "remove is refused while a user logs on with the account; --cascade removes those users\n"
         "(and their grants) with it. list prints UserName and Users (how many users log on with\n"
         "it); show names those users. Passwords are never printed.\n"},
        {"app", "applications of the catalogue",
         "Applications of the catalogue: NAME is the caption the user chooses by (and the name "
         "the\n"
         "session log keeps), PATH the program the session starts on the terminal server, DIR its\n"
         "working folder. set changes what it is given (an empty value empties it). remove is\n"
         "refused while a user has a grant of it; --cascade removes those grants too. list prints\n"
         "AppCode, AppName, AppFileName and AppWorkDir; show adds the users who may run it.\n"},
        {"grant", "let a user run an application; list the grants",
         "Lets USER run the application CODE; the catalogue sorts by N (0 when not given), then "
         "by\n"
         "code. Granting again sets N. list prints UserName, AppCode, IsDefault and AppName "
         "(empty\n"
         "for a grant whose application does not exist), of every user or of USER, each user's in\n"
         "the order of the catalogue.\n"},
        {"revoke", "take a grant back", "Takes USER's grant of the application CODE away.\n"},
        {"log", "the session log",
         "list prints one row per session, oldest first: UserId, UserName, AppName, LoginTime,\n"
         "ComputerName, LogoutTime (empty while the session runs). --since and --until keep the\n"
         "sessions that logged in within those bounds, both included; --user keeps one user's.\n"
         "prune removes the sessions that logged in before DATE and prints how many.\n"
         "DATE is YYYY-MM-DD or 'YYYY-MM-DD HH:MM:SS', in the clients' local time as the log "
         "keeps\n"
         "it; a date alone means the day's first second (--since, --before) or its last "
         "(--until).\n"},
        {"session", "who is signed in now; end a connection",
         "list prints the connections signed in now on every server of the installation, oldest\n"
         "first: Id, Server, UserName, Source, AppCode, LoginTime, Since, LastStatement,\n"
         "Heartbeat (UTC) and EndRequested. A server that stops answering for 60 seconds is taken\n"
         "as gone, with its connections. end asks the server holding the connection ID (or every\n"
         "connection of USER) to close it, which it does within a few seconds; the client sees a\n"
         "broken connection. To keep the user out, lock the account first ('user lock').\n"},
        {"operator", "operators of the web console",
         "Operators of the web console (velmora-console), apart from the users who sign in with\n"
         "the client. add makes one; at the first sign-in in the console the operator enrols a\n"
         "second factor (a TOTP authenticator app, from a QR code), which every later sign-in\n"
         "asks for. passwd sets a new password; reset-totp forgets the second factor (a lost\n"
         "phone), so the next sign-in enrols again; remove takes the account away (its console\n"
         "sessions end at their next request). list prints Name, Totp (enrolled, pending or\n"
         "none) and CreatedAt. Each change is written to the audit trail ('velmora-admin audit\n"
         "list') as made by velmora-admin.\n"},
        {"audit", "the operators' changes, newest first",
         "Every change an operator made in the web console (and every change of an operator\n"
         "account made with this tool, as '(velmora-admin)'), newest first: Id, At (UTC),\n"
         "Operator, Action, Target, Before and After (the target's state as JSON; null where it\n"
         "did not exist). --limit bounds the rows (100 by default). DATE is YYYY-MM-DD or\n"
         "'YYYY-MM-DD HH:MM:SS', UTC.\n"},
        {"ping", "check that a server and its database answer",
         "Connects to the application server and greets its server object as a client does, then\n"
         "asks it for an account that does not exist, which the server must look up in its\n"
         "database (it logs a failed sign-in of the name \"velmora-admin ping\"). Prints how long\n"
         "the answers took and exits with 0; exits with 1 and says why when the server does not\n"
         "answer or cannot reach its database, with 2 for a wrong command line. Nothing is\n"
         "signed in.\n"},
        {"sql", "statements of the contract through the broker",
         "Runs the statements in order on one connection, so that the account query can sign\n"
         "the connection in before the statements that need it. A query prints its rows\n"
         "tab-separated under a header line; an insert or update prints the rows it changed;\n"
         "an empty line separates the results. The first refused statement prints the\n"
         "server's error and ends with exit code 1; the statements after it are not sent.\n"
         "--stdin reads the statements from standard input, one a line, so that the account\n"
         "query's password stays off the command line.\n"},
        {"tls", "the server's TLS key pair and its pin",
         "make  makes a new key pair for the application server's TLS (a P-256 key and a\n"
         "      certificate signed by itself, valid N days, default 3650, for NAME, default\n"
         "      velmora-appserver), writes the certificate and the key (readable by its owner\n"
         "      only) as PEM, and prints the pin of the key. Existing files are replaced.\n"
         "pin   prints the pin of the first certificate in a PEM FILE, from any issuer.\n"
         "\n"
         "A pin is \"sha256/\" and the base64 of the SHA-256 of the certificate's public key. "
         "Give\n"
         "it to 'velmora-admin profile make --tls-pin PIN': clients with that profile then talk "
         "to\n"
         "the server over TLS only, and only to a server holding this key. A certificate renewed\n"
         "over the same key keeps its pin.\n"},
        {"profile", "write or read a client's VOdavaz.dat",
         "make  writes the settings file of an installation (VOdavaz.dat): the application\n"
         "      server's port and the encrypted connection profile naming the customer CODE,\n"
         "      sealed with a fresh random profile key. An existing FILE is replaced.\n"
         "      --tls-pin: the client talks to the application server over TLS only, and only to\n"
         "      a server whose key has this pin ('velmora-admin tls make' or 'tls pin' prints "
         "it).\n"
         "      --rdp-pin: the terminal server's certificate must carry the key of this pin.\n"
         "      --rdp-server: the terminal server the client connects to (port 3389 when none is\n"
         "      given); without it, the application server's address and port 3389.\n"
         "show  decodes FILE and prints the port and the tags of the profile (passwords "
         "hidden).\n"},
        {"lookup", "write a lookup file ip/CODE.txt",
         "Writes the lookup file DIR/ip/CODE.txt that the lookup web server hands to the clients\n"
         "of customer CODE: the server address ADDR (an IP address or a host name, without a\n"
         "port: the client connects to the profile's port) and, with --notice, a notice shown at\n"
         "sign-in; with --end as well, the client ends after the notice. The file is replaced in\n"
         "one step, so a client never downloads half of it.\n"},
        {"encrypt", "print the cipher text of TEXT",
         "Prints the cipher text of TEXT under the library's built-in key, as stored for a\n"
         "remembered password, an account password or a Windows password. Put '--' before a TEXT\n"
         "that starts with '--'. --stdin reads TEXT from the first line of standard input\n"
         "instead, so that a password never stands on a command line.\n"},
        {"decrypt", "print the clear text of CIPHERTEXT",
         "Prints the clear text of CIPHERTEXT. A text that does not decrypt (damaged, cut short,\n"
         "made under another key) prints nothing and exits with 1.\n"},
    };
    return groups;
}

// Within a group, the order of rows is the order of the usage lines in its help and of the actions
// in PrintUsage. A row whose action is nullptr is the fallback ChooseCommand takes when no action
// word matches. For example, "grant list" runs GrantList, and any other first word, as in "grant
// alice X", runs GrantAdd. The sixth field, true only for encrypt and decrypt, is secretWord.
const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"init", nullptr, Db(), "", Init},
        {"backup", nullptr, Db({"to"}), "--to FILE", Backup},
        {"restore", nullptr, Db({"from"}), "--from FILE", Restore},
        {"user", "add", Password({"win-user", "if-not-exists"}),
         "NAME --win-user WIN [PASSWORD] [--if-not-exists]", UserAdd},
        {"user", "passwd", Password({}), "NAME [PASSWORD]", UserPasswd},
        {"user", "set", Db({"win-user"}), "NAME --win-user WIN", UserSet},
        {"user", "remove", Db({"if-exists"}), "NAME [--if-exists]", UserRemove},
        {"user", "list", Db({"format"}), "[--format tsv|csv|json]", UserList},
        {"user", "show", Db(), "NAME", UserShow},
        {"user", "lock", Db({"reason"}), "NAME [--reason TEXT]", UserLock},
        {"user", "unlock", Db(), "NAME", UserUnlock},
        {"winuser", "add", Password({"if-not-exists"}), "NAME [PASSWORD] [--if-not-exists]",
         WinUserAdd},
        {"winuser", "passwd", Password({}), "NAME [PASSWORD]", WinUserPasswd},
        {"winuser", "remove", Db({"cascade", "if-exists"}), "NAME [--cascade] [--if-exists]",
         WinUserRemove},
        {"winuser", "list", Db({"format"}), "[--format tsv|csv|json]", WinUserList},
        {"winuser", "show", Db(), "NAME", WinUserShow},
        {"app", "add", Db({"name", "file", "dir", "if-not-exists"}),
         "CODE --name NAME [--file PATH] [--dir DIR] [--if-not-exists]", AppAdd},
        {"app", "set", Db({"name", "file", "dir"}), "CODE [--name NAME] [--file PATH] [--dir DIR]",
         AppSet},
        {"app", "remove", Db({"cascade", "if-exists"}), "CODE [--cascade] [--if-exists]",
         AppRemove},
        {"app", "list", Db({"format"}), "[--format tsv|csv|json]", AppList},
        {"app", "show", Db(), "CODE", AppShow},
        {"grant", "list", Db({"format"}), "[USER] [--format tsv|csv|json]", GrantList},
        {"grant", nullptr, Db({"default"}), "USER CODE [--default N]", GrantAdd},
        {"revoke", nullptr, Db({"if-exists"}), "USER CODE [--if-exists]", RevokeGrant},
        {"log", "list", Db({"since", "until", "user", "format"}),
         "[--since DATE] [--until DATE] [--user NAME] [--format tsv|csv|json]", LogList},
        {"log", "prune", Db({"before"}), "--before DATE", LogPrune},
        {"session", "list", Db({"user", "format"}), "[--user NAME] [--format tsv|csv|json]",
         SessionList},
        {"session", "end", Db({"user"}), "ID | --user NAME", SessionEnd},
        {"operator", "add", Password({}), "NAME [PASSWORD]", OperatorAdd},
        {"operator", "passwd", Password({}), "NAME [PASSWORD]", OperatorPasswd},
        {"operator", "reset-totp", Db(), "NAME", OperatorResetTotp},
        {"operator", "remove", Db(), "NAME", OperatorRemove},
        {"operator", "list", Db({"format"}), "[--format tsv|csv|json]", OperatorList},
        {"audit", "list", Db({"operator", "since", "until", "limit", "format"}),
         "[--operator NAME] [--since DATE] [--until DATE] [--limit N] [--format tsv|csv|json]",
         AuditList},
        {"ping", nullptr, kServerOptions, "--server HOST:PORT [--tls-pin PIN] [--timeout-ms MS]",
         Ping},
        {"sql",
         nullptr,
         {"server", "tls-pin", "timeout-ms", "stdin"},
         "--server HOST:PORT [--tls-pin PIN] [--timeout-ms MS] STATEMENT... | --stdin",
         Sql},
        {"tls",
         "make",
         {"cert", "key", "days", "name"},
         "--cert FILE --key FILE [--days N] [--name NAME]",
         TlsMake},
        {"tls", "pin", {}, "FILE", TlsPin},
        {"profile",
         "make",
         {"code", "port", "out", "tls-pin", "rdp-pin", "rdp-server"},
         "--code CODE --port PORT --out FILE [--tls-pin PIN] [--rdp-pin PIN] "
         "[--rdp-server HOST[:PORT]]",
         ProfileMake},
        {"profile", "show", {}, "FILE", ProfileShow},
        {"lookup",
         "publish",
         {"root", "code", "ip", "notice", "end"},
         "--root DIR --code CODE --ip ADDR [--notice TEXT] [--end]",
         LookupPublish},
        {"encrypt", nullptr, {"stdin"}, "[--] TEXT | --stdin", Encrypt, true},
        {"decrypt", nullptr, {}, "[--] CIPHERTEXT", Decrypt, true},
    };
    return commands;
}

namespace {

// Linear search by exact name; nullptr when no group has it, which both callers report as a wrong
// command line.
const Group* FindGroup(const std::string& name) {
    for (const Group& group : Groups())
        if (name == group.name) return &group;
    return nullptr;
}

// Keeps the table's order and points into the static vector, so the pointers stay valid for the
// whole program.
std::vector<const Command*> CommandsOf(const std::string& group) {
    std::vector<const Command*> rows;
    for (const Command& command : Commands())
        if (group == command.group) rows.push_back(&command);
    return rows;
}

// "db" marks a database command; every row built with Db() or Password() has it.
bool UsesDatabase(const Command& command) {
    return std::find(command.options.begin(), command.options.end(), "db") != command.options.end();
}

// Example: the user add row gives "velmora-admin user add NAME --win-user WIN [PASSWORD]
// [--if-not-exists] [--db URL]".
std::string UsageLine(const Command& command) {
    std::string line = std::string("velmora-admin ") + command.group;
    if (command.action) line += std::string(" ") + command.action;
    // Tests for an empty usage string, as init has, so no trailing space is added; usage must
    // never be nullptr.
    if (*command.usage) line += std::string(" ") + command.usage;
    if (UsesDatabase(command)) line += " [--db URL]";
    return line;
}

// The layout is: the usage lines (the first after "usage: ", the rest indented by the same seven
// columns), a blank line, the group's description, then each option note once, in the order the
// group's commands first mention them.
void PrintGroupHelp(const Group& group, std::FILE* out) {
    std::vector<const Command*> rows = CommandsOf(group.name);
    std::string text;
    for (size_t i = 0; i < rows.size(); ++i)
        text += (i == 0 ? "usage: " : "       ") + UsageLine(*rows[i]) + "\n";
    text += std::string("\n") + group.description;
    std::vector<const char*> notes;
    for (const Command* row : rows)
        for (const std::string& option : row->options) {
            // This throws std::out_of_range for an option missing from the catalogue;
            // RunCommandLine reports that as a failure (exit 1) when it happens under Dispatch.
            const char* note = OptionCatalogue().at(option).note;
            // nullptr notes are skipped. Duplicates are detected by pointer, so "db" and "config"
            // (both kDatabaseHelp) add one paragraph.
            if (note && std::find(notes.begin(), notes.end(), note) == notes.end())
                notes.push_back(note);
        }
    for (const char* note : notes) text += std::string("\n") + note;
    std::fputs(text.c_str(), out);
}

// Lists every group on one line with its summary and actions, followed by the global help, version
// and exit-code text.
void PrintUsage(std::FILE* out) {
    std::string text = "usage: velmora-admin COMMAND [ARGS...]\n\ncommands:\n";
    for (const Group& group : Groups()) {
        // The summary, then the actions (and the words of a command that takes no action
        // word beside them, as "grant USER CODE").
        std::string actions;
        for (const Command* row : CommandsOf(group.name)) {
            std::string usage = row->usage;
            // A row without an action word is shown by its usage up to the first optional part.
            // For example, "USER CODE [--default N]" shows "USER CODE". An empty usage gives "",
            // because find returns npos and substr then takes the whole string.
            std::string action = row->action ? row->action : usage.substr(0, usage.find(" ["));
            // An actionless row is listed only beside other rows, so grant shows "list, USER CODE"
            // while single-command groups such as init or ping show no actions.
            if (row->action || CommandsOf(group.name).size() > 1)
                actions += (actions.empty() ? "" : ", ") + action;
        }
        std::string left = group.name;
        // Pads the name to at least 10 columns, always leaving two spaces. "user" becomes 10 wide
        // and "operator" 10; a 9-letter name would take 11.
        left.resize(std::max<size_t>(left.size() + 2, 10), ' ');
        text += "  " + left + group.summary + (actions.empty() ? "" : ": " + actions) + "\n";
    }
    text +=
        "\n'velmora-admin help COMMAND' (or 'COMMAND --help') describes a command;\n"
        "'velmora-admin --version' prints the version.\n\n"
        "exit codes: 0 done; 1 refused or failed (the message says why); 2 a wrong command line;\n"
        "3 what an add would make exists already.\n";
    std::fputs(text.c_str(), out);
}

// The options of a set of commands, split into those with a value and switches.
struct Declared {
    // Ordered sets, so each option name appears once even when several commands of the group take
    // it.
    std::set<std::string> values, switches;
};
// Takes the union over all of the group's commands, so Options can parse the words before the
// action is known. RefuseForeignOptions then rejects any option the chosen command does not take.
Declared Declare(const std::vector<const Command*>& rows) {
    Declared declared;
    for (const Command* row : rows)
        for (const std::string& option : row->options)
            (OptionCatalogue().at(option).takesValue ? declared.values : declared.switches)
                .insert(option);
    return declared;
}

// A word before "--" that looks like an option may be the secret itself: it is refused without
// being repeated on the terminal.
void RefuseSecretLikeOptions(const Command& command, const std::vector<std::string>& words) {
    // Runs before any parsing, so a word that might be a password never reaches an error message
    // that would echo it.
    for (const std::string& word : words) {
        // Everything after "--" passes untouched, which is how "encrypt -- --secret" works.
        if (word == "--") return;
        // Only words longer than "--" that start with "--" are checked. --help and the command's
        // own options (encrypt's --stdin) are still allowed.
        if (word.size() > 2 && word.compare(0, 2, "--") == 0 && word != "--help" &&
            std::find(command.options.begin(), command.options.end(), word.substr(2)) ==
                command.options.end())
            throw UsageError("unknown option; put '--' before a word that starts with '--'");
    }
}

// The row the words name: the one whose action is the first positional word (which is then taken
// away), else the group's row without an action word.
const Command& ChooseCommand(const std::vector<const Command*>& rows, Options& options) {
    // The last actionless row in the group; each group in the table has at most one.
    const Command* otherwise = nullptr;
    std::string actions;
    for (const Command* row : rows) {
        if (!row->action) {
            otherwise = row;
            continue;
        }
        // Only the first positional word can name an action, so "user NAME add" is not read as
        // "user add NAME".
        if (!options.Positional().empty() && options.Positional()[0] == row->action) {
            // The action word is removed, so the handler's positional checks count only its own
            // words.
            options.DropFirstPositional();
            return *row;
        }
        // Built only for the error messages; when no action matches, it lists every action of the
        // group.
        actions += (actions.empty() ? "" : ", ") + std::string(row->action);
    }
    // When no word matches and the group has an actionless row, that row runs and keeps all
    // positional words, as in "grant USER CODE".
    if (otherwise) return *otherwise;
    if (options.Positional().empty()) throw UsageError("expected one of " + actions);
    throw UsageError("unknown action '" + options.Positional()[0] + "' (one of " + actions + ")");
}

// An option of another command of the group would otherwise be taken and ignored.
void RefuseForeignOptions(const Command& command, const Options& options) {
    // Example: "user set NAME --format csv" parses because user list declares --format, but it is
    // refused here with "option --format is not one of 'user set'".
    for (const std::string& given : options.Given()) {
        if (std::find(command.options.begin(), command.options.end(), given) !=
            command.options.end())
            continue;
        std::string name =
            std::string(command.group) + (command.action ? std::string(" ") + command.action : "");
        throw UsageError("option --" + given + " is not one of '" + name + "'");
    }
}

// The order of steps matters: the secret check comes before parsing, help comes before choosing an
// action, and the foreign-option check comes before running.
int Dispatch(const Group& group, const std::vector<std::string>& words) {
    std::vector<const Command*> rows = CommandsOf(group.name);
    // Only a group of a single secret-word command (encrypt, decrypt) gets this check; groups with
    // several rows never do.
    if (rows.size() == 1 && rows[0]->secretWord) RefuseSecretLikeOptions(*rows[0], words);
    Declared all = Declare(rows);
    Options options(words, all.values, all.switches);
    // Help is answered before an action is chosen, so "user add --help" prints the whole user
    // group's help and exits 0.
    if (options.Help()) {
        PrintGroupHelp(group, stdout);
        return kExitDone;
    }
    const Command& command = ChooseCommand(rows, options);
    RefuseForeignOptions(command, options);
    // The handler's result is the exit code; errors it throws are turned into exit codes by
    // RunCommandLine.
    return command.run(options);
}

}  // namespace

// words excludes the program's name. Help and version output goes to stdout with exit 0; every
// wrong command line goes to stderr with exit 2.
int RunCommandLine(const std::vector<std::string>& words) {
    if (words.empty()) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    const std::string& name = words[0];
    // "help" alone behaves like --help; "help X" falls through to the topic lookup below.
    if (name == "--help" || name == "-h" || (name == "help" && words.size() == 1)) {
        PrintUsage(stdout);
        return kExitDone;
    }
    if (name == "--version") {
        std::printf("velmora-admin %s\n", VELMORA_VERSION);
        return kExitDone;
    }
    // Reached only with two or more words, so words[1] exists. With three or more words there is
    // no topic, and the message names the second word even when it is a real group.
    if (name == "help") {
        const Group* topic = words.size() == 2 ? FindGroup(words[1]) : nullptr;
        if (!topic) {
            std::fprintf(stderr, "velmora-admin help: no command '%s'\n", words[1].c_str());
            PrintUsage(stderr);
            return kExitUsage;
        }
        PrintGroupHelp(*topic, stdout);
        return kExitDone;
    }
    const Group* group = FindGroup(name);
    if (!group) {
        std::fprintf(stderr, "velmora-admin: unknown command '%s'\n", name.c_str());
        PrintUsage(stderr);
        return kExitUsage;
    }
    // The group word is dropped; Dispatch sees only what follows it.
    try {
        return Dispatch(*group, std::vector<std::string>(words.begin() + 1, words.end()));
    } catch (const UsageError& error) {
        std::fprintf(stderr, "velmora-admin %s: %s (see 'velmora-admin help %s')\n", name.c_str(),
                     error.what(), name.c_str());
        return kExitUsage;
    } catch (const ExistsError& error) {
        std::fprintf(stderr, "velmora-admin %s: %s\n", name.c_str(), error.what());
        return kExitExists;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velmora-admin %s: %s\n", name.c_str(), error.what());
        return kExitFailed;
    }
}

}  // namespace velmora::admin
