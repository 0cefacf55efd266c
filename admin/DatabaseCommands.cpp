// The database commands: schema, accounts, catalogue and the session log, straight on the
// database that an application server serves.
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "admin/ArgumentChecks.h"
#include "admin/Commands.h"
#include "admin/Options.h"
#include "appserver/Database.h"
#include "appserver/Schema.h"
#include "settings/Cipher.h"

namespace velmora::admin {
namespace {

using appserver::Database;
using appserver::Param;

// A refusal of the operator's request (an account that exists already, one that does not).
class CommandError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::unique_ptr<Database> Open(const Options& options,
                               appserver::MissingFile missing = appserver::MissingFile::Refuse) {
    return appserver::OpenDatabase(options.Required("db"), 1, missing);
}

bool Exists(Database& db, const std::string& sql, const std::vector<Param>& params) {
    return !db.Run(sql, params).rows.empty();
}

bool UserExists(Database& db, const std::string& name) {
    return Exists(db, "select UserName from TSUsers where UserName = $1", {name});
}

int Usage(const char* text) {
    std::fputs(text, stdout);
    return 0;
}

int UserAdd(const Options& options) {
    options.ExpectPositional(2, "add NAME");
    const std::string& name = options.Positional()[1];
    auto db = Open(options);
    if (UserExists(*db, name)) throw CommandError("user '" + name + "' exists");
    db->Run("insert into TSUsers (UserName, Password, WinUserName) values ($1, $2, $3)",
            {name, EncryptText(ClearTextArgument(options.Required("password"), "--password")),
             options.Required("win-user")});
    return 0;
}

int UserPasswd(const Options& options) {
    options.ExpectPositional(2, "passwd NAME");
    const std::string& name = options.Positional()[1];
    auto db = Open(options);
    auto result =
        db->Run("update TSUsers set Password = $1 where UserName = $2",
                {EncryptText(ClearTextArgument(options.Required("password"), "--password")), name});
    if (result.affected == 0) throw CommandError("no user '" + name + "'");
    return 0;
}

// The user's grants go with the account, so a later account of the same name starts clean.
int UserRemove(const Options& options) {
    options.ExpectPositional(2, "remove NAME");
    const std::string& name = options.Positional()[1];
    auto db = Open(options);
    auto result = db->Run("delete from TSUsers where UserName = $1", {name});
    if (result.affected == 0) throw CommandError("no user '" + name + "'");
    db->Run("delete from TSUserApps where UserName = $1", {name});
    return 0;
}

}  // namespace

int RunInit(const Args& args) {
    Options options(args, {"db"});
    if (options.Help())
        return Usage(
            "usage: velmora-admin init --db URL\n"
            "Creates the five tables and their indexes; running it "
            "again changes nothing.\n");
    options.ExpectPositional(0, "no words");
    auto db = Open(options, appserver::MissingFile::Create);
    appserver::CreateSchema(*db);
    return 0;
}

int RunUser(const Args& args) {
    Options options(args, {"db", "password", "win-user"});
    if (options.Help() || options.Positional().empty())
        return Usage(
            "usage: velmora-admin user add NAME --password PW --win-user WIN --db URL\n"
            "       velmora-admin user passwd NAME --password PW --db URL\n"
            "       velmora-admin user remove NAME --db URL\n");
    const std::string& action = options.Positional()[0];
    if (action == "add") return UserAdd(options);
    if (action == "passwd") return UserPasswd(options);
    if (action == "remove") return UserRemove(options);
    throw UsageError("unknown action '" + action + "'");
}

int RunWinUser(const Args& args) {
    Options options(args, {"db", "password"});
    if (options.Help() || options.Positional().empty())
        return Usage("usage: velmora-admin winuser add NAME --password PW --db URL\n");
    if (options.Positional()[0] != "add")
        throw UsageError("unknown action '" + options.Positional()[0] + "'");
    options.ExpectPositional(2, "add NAME");
    const std::string& name = options.Positional()[1];
    auto db = Open(options);
    if (Exists(*db, "select UserName from TSWinUsers where UserName = $1", {name}))
        throw CommandError("Windows account '" + name + "' exists");
    db->Run("insert into TSWinUsers (UserName, Password) values ($1, $2)",
            {name, EncryptText(ClearTextArgument(options.Required("password"), "--password"))});
    return 0;
}

int RunApp(const Args& args) {
    Options options(args, {"db", "name", "file", "dir"});
    if (options.Help() || options.Positional().empty())
        return Usage(
            "usage: velmora-admin app add CODE --name NAME [--file PATH] [--dir DIR] "
            "--db URL\n");
    if (options.Positional()[0] != "add")
        throw UsageError("unknown action '" + options.Positional()[0] + "'");
    options.ExpectPositional(2, "add CODE");
    const std::string& code = options.Positional()[1];
    auto db = Open(options);
    if (Exists(*db, "select AppCode from TSApps where AppCode = $1", {code}))
        throw CommandError("application '" + code + "' exists");
    db->Run(
        "insert into TSApps (AppCode, AppName, AppFileName, AppWorkDir) values ($1, $2, $3, $4)",
        {code, options.Required("name"), options.Value("file"), options.Value("dir")});
    return 0;
}

int RunGrant(const Args& args) {
    Options options(args, {"db", "default"});
    if (options.Help())
        return Usage(
            "usage: velmora-admin grant USER CODE [--default N] --db URL\n"
            "Lets USER run the application CODE; the catalogue sorts by N (0 when not "
            "given), then by code. Granting again sets N.\n");
    options.ExpectPositional(2, "USER CODE");
    const std::string& user = options.Positional()[0];
    const std::string& code = options.Positional()[1];
    int64_t order = 0;
    try {
        size_t used = 0;
        std::string text = options.Value("default", "0");
        order = std::stoll(text, &used);
        if (used != text.size()) throw std::invalid_argument(text);
    } catch (const std::exception&) {
        throw UsageError("--default needs a whole number");
    }
    auto db = Open(options);
    if (!UserExists(*db, user)) throw CommandError("no user '" + user + "'");
    if (!Exists(*db, "select AppCode from TSApps where AppCode = $1", {code}))
        throw CommandError("no application '" + code + "'");
    auto updated =
        db->Run("update TSUserApps set IsDefault = $1 where UserName = $2 and AppCode = $3",
                {order, user, code});
    if (updated.affected == 0)
        db->Run("insert into TSUserApps (UserName, AppCode, IsDefault) values ($1, $2, $3)",
                {user, code, order});
    return 0;
}

int RunRevoke(const Args& args) {
    Options options(args, {"db"});
    if (options.Help()) return Usage("usage: velmora-admin revoke USER CODE --db URL\n");
    options.ExpectPositional(2, "USER CODE");
    const std::string& user = options.Positional()[0];
    const std::string& code = options.Positional()[1];
    auto db = Open(options);
    auto result =
        db->Run("delete from TSUserApps where UserName = $1 and AppCode = $2", {user, code});
    if (result.affected == 0)
        throw CommandError("user '" + user + "' has no grant of '" + code + "'");
    return 0;
}

int RunLog(const Args& args) {
    Options options(args, {"db", "user"});
    if (options.Help() || options.Positional().empty())
        return Usage(
            "usage: velmora-admin log list [--user NAME] --db URL\n"
            "One line per session, tab-separated: UserId, UserName, AppName, LoginTime, "
            "ComputerName, LogoutTime.\n");
    if (options.Positional()[0] != "list")
        throw UsageError("unknown action '" + options.Positional()[0] + "'");
    options.ExpectPositional(1, "list");
    auto db = Open(options);
    std::string sql =
        "select UserId, UserName, AppName, LoginTime, ComputerName, LogoutTime from TSLog";
    std::vector<Param> params;
    if (options.Has("user")) {
        sql += " where UserName = $1";
        params.emplace_back(options.Required("user"));
    }
    sql += " order by LoginTime, UserId";
    for (const auto& row : db->Run(sql, params).rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) line += (i ? "\t" : "") + row[i].value_or("");
        std::printf("%s\n", line.c_str());
    }
    return 0;
}

}  // namespace velmora::admin
