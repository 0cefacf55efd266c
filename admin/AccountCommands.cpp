// Sign-in accounts (TSUsers) and the Windows accounts their sessions log on with (TSWinUsers).
#include <cstdio>
#include <string>

#include "admin/AccountRules.h"
#include "admin/AdminDatabase.h"
#include "admin/ArgumentChecks.h"
#include "admin/Commands.h"
#include "admin/PasswordInput.h"
#include "admin/TableOutput.h"
#include "appserver/PasswordHash.h"

namespace velmora::admin {
namespace {

using appserver::Database;

constexpr const char* kUserHelp =
    "usage: velmora-admin user add NAME --win-user WIN [PASSWORD] [--db URL]\n"
    "       velmora-admin user passwd NAME [PASSWORD] [--db URL]\n"
    "       velmora-admin user set NAME --win-user WIN [--db URL]\n"
    "       velmora-admin user remove NAME [--db URL]\n"
    "       velmora-admin user list [--format tsv|csv|json] [--db URL]\n"
    "       velmora-admin user show NAME [--db URL]\n"
    "\n"
    "Sign-in accounts. add makes one whose sessions log on as the Windows account WIN, which\n"
    "must exist ('velmora-admin winuser add'); passwd sets a new sign-in password; set changes\n"
    "the Windows account; remove takes the account and its grants away. The password is stored\n"
    "as an Argon2id hash of its cipher text, never as text that could be turned back.\n"
    "list prints UserName, WinUserName and PasswordForm (hash, or cipher-text for an account\n"
    "made before hashing, hashed at its next sign-in); show prints one account and the\n"
    "applications it may run, in the order of its catalogue.\n"
    "\n"
    "PASSWORD: --password-stdin | --password-file FILE | --password PW; none of them asks.\n";

constexpr const char* kWinUserHelp =
    "usage: velmora-admin winuser add NAME [PASSWORD] [--db URL]\n"
    "       velmora-admin winuser passwd NAME [PASSWORD] [--db URL]\n"
    "       velmora-admin winuser remove NAME [--cascade] [--db URL]\n"
    "       velmora-admin winuser list [--format tsv|csv|json] [--db URL]\n"
    "       velmora-admin winuser show NAME [--db URL]\n"
    "\n"
    "Windows accounts of the terminal server, under which the users' sessions log on. Their\n"
    "passwords are stored as cipher texts, since the client needs them back to log on.\n"
    "remove is refused while a user logs on with the account; --cascade removes those users\n"
    "(and their grants) with it. list prints UserName and Users (how many users log on with\n"
    "it); show names those users. Passwords are never printed.\n"
    "\n"
    "PASSWORD: --password-stdin | --password-file FILE | --password PW; none of them asks.\n";

std::string PasswordForm(const appserver::Cell& stored) {
    return appserver::IsSignInPasswordHash(stored.value_or("")) ? "hash" : "cipher-text";
}

const std::string& NameArgument(const Options& options, const std::string& action,
                                const std::string& what) {
    options.ExpectPositional(2, action + " " + what);
    return options.Positional()[1];
}

int UserAdd(const Options& options) {
    const std::string& name = NewNameArgument(NameArgument(options, "add", "NAME"), "NAME");
    const std::string& winUser = options.Required("win-user");
    auto db = OpenDatabase(options);
    if (UserExists(*db, name)) throw CommandError("user '" + name + "' exists");
    AddUser(*db, name, winUser, ReadPassword(options, "password for user " + name));
    return 0;
}

int UserPasswd(const Options& options) {
    const std::string& name = NameArgument(options, "passwd", "NAME");
    auto db = OpenDatabase(options);
    if (!UserExists(*db, name)) throw CommandError("no user '" + name + "'");
    SetUserPassword(*db, name, ReadPassword(options, "password for user " + name));
    return 0;
}

int UserSet(const Options& options) {
    const std::string& name = NameArgument(options, "set", "NAME");
    const std::string& winUser = options.Required("win-user");
    auto db = OpenDatabase(options);
    SetUserWinUser(*db, name, winUser);
    return 0;
}

int UserRemove(const Options& options) {
    const std::string& name = NameArgument(options, "remove", "NAME");
    auto db = OpenDatabase(options);
    RemoveUser(*db, name);
    return 0;
}

int UserList(const Options& options) {
    options.ExpectPositional(1, "list");
    TableFormat format = FormatOption(options);
    auto db = OpenDatabase(options);
    Rows rows =
        db->Run("select UserName, WinUserName, Password from TSUsers order by UserName").rows;
    for (auto& row : rows) row[2] = PasswordForm(row[2]);
    PrintTable({{"UserName"}, {"WinUserName"}, {"PasswordForm"}}, rows, format);
    return 0;
}

int UserShow(const Options& options) {
    const std::string& name = NameArgument(options, "show", "NAME");
    auto db = OpenDatabase(options);
    Rows rows =
        db->Run("select WinUserName, Password from TSUsers where UserName = $1", {name}).rows;
    if (rows.empty()) throw CommandError("no user '" + name + "'");
    std::string winUser = rows[0][0].value_or("");
    bool winUserKnown = rows[0][0] && WinUserExists(*db, winUser);
    auto apps = FirstColumn(
        db->Run("select AppCode from TSUserApps where UserName = $1 order by IsDefault, AppCode",
                {name})
            .rows);
    std::printf("UserName: %s\nWinUserName: %s%s\nPasswordForm: %s\nApplications: %s\n",
                name.c_str(), winUser.c_str(), winUserKnown ? "" : " (no such Windows account)",
                PasswordForm(rows[0][1]).c_str(), JoinNames(apps).c_str());
    return 0;
}

int WinUserAdd(const Options& options) {
    const std::string& name = NewNameArgument(NameArgument(options, "add", "NAME"), "NAME");
    auto db = OpenDatabase(options);
    if (WinUserExists(*db, name)) throw CommandError("Windows account '" + name + "' exists");
    AddWinUser(*db, name, ReadPassword(options, "password for Windows account " + name));
    return 0;
}

int WinUserPasswd(const Options& options) {
    const std::string& name = NameArgument(options, "passwd", "NAME");
    auto db = OpenDatabase(options);
    if (!WinUserExists(*db, name)) throw CommandError("no Windows account '" + name + "'");
    SetWinUserPassword(*db, name, ReadPassword(options, "password for Windows account " + name));
    return 0;
}

int WinUserRemove(const Options& options) {
    const std::string& name = NameArgument(options, "remove", "NAME");
    auto db = OpenDatabase(options);
    std::vector<std::string> users = RemoveWinUser(*db, name, options.Has("cascade"));
    if (!users.empty()) std::printf("removed users: %s\n", JoinNames(users).c_str());
    return 0;
}

int WinUserList(const Options& options) {
    options.ExpectPositional(1, "list");
    TableFormat format = FormatOption(options);
    auto db = OpenDatabase(options);
    Rows rows = db->Run(
                      "select w.UserName, (select count(*) from TSUsers u where u.WinUserName = "
                      "w.UserName) from TSWinUsers w order by w.UserName")
                    .rows;
    PrintTable({{"UserName"}, {"Users", true}}, rows, format);
    return 0;
}

int WinUserShow(const Options& options) {
    const std::string& name = NameArgument(options, "show", "NAME");
    auto db = OpenDatabase(options);
    if (!WinUserExists(*db, name)) throw CommandError("no Windows account '" + name + "'");
    std::printf("UserName: %s\nUsers: %s\n", name.c_str(),
                JoinNames(UsersOfWinUser(*db, name)).c_str());
    return 0;
}

std::set<std::string> With(std::set<std::string> names, const std::set<std::string>& more) {
    names.insert(more.begin(), more.end());
    return names;
}

}  // namespace

int RunUser(const Args& args) {
    Options options(args, With({"db", "win-user", "format"}, kPasswordOptions), kPasswordSwitches);
    if (options.Help() || options.Positional().empty()) return PrintHelp(kUserHelp);
    const std::string& action = options.Positional()[0];
    if (action == "add") return UserAdd(options);
    if (action == "passwd") return UserPasswd(options);
    if (action == "set") return UserSet(options);
    if (action == "remove") return UserRemove(options);
    if (action == "list") return UserList(options);
    if (action == "show") return UserShow(options);
    throw UsageError("unknown action '" + action + "'");
}

int RunWinUser(const Args& args) {
    Options options(args, With({"db", "format"}, kPasswordOptions),
                    With({"cascade"}, kPasswordSwitches));
    if (options.Help() || options.Positional().empty()) return PrintHelp(kWinUserHelp);
    const std::string& action = options.Positional()[0];
    if (action == "add") return WinUserAdd(options);
    if (action == "passwd") return WinUserPasswd(options);
    if (action == "remove") return WinUserRemove(options);
    if (action == "list") return WinUserList(options);
    if (action == "show") return WinUserShow(options);
    throw UsageError("unknown action '" + action + "'");
}

}  // namespace velmora::admin
