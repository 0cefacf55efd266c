// The application catalogue: applications (TSApps) and which user may run which (TSUserApps).
#include <cstdio>
#include <stdexcept>
#include <string>

#include "admin/AdminDatabase.h"
#include "admin/ArgumentChecks.h"
#include "admin/CatalogueRules.h"
#include "admin/Commands.h"
#include "admin/TableOutput.h"

namespace velmora::admin {
namespace {

using appserver::Database;
using appserver::Param;

constexpr const char* kAppHelp =
    "usage: velmora-admin app add CODE --name NAME [--file PATH] [--dir DIR] [--db URL]\n"
    "       velmora-admin app set CODE [--name NAME] [--file PATH] [--dir DIR] [--db URL]\n"
    "       velmora-admin app remove CODE [--cascade] [--db URL]\n"
    "       velmora-admin app list [--format tsv|csv|json] [--db URL]\n"
    "       velmora-admin app show CODE [--db URL]\n"
    "\n"
    "Applications of the catalogue: NAME is the caption the user chooses by (and the name the\n"
    "session log keeps), PATH the program the session starts on the terminal server, DIR its\n"
    "working folder. set changes what it is given (an empty value empties it). remove is\n"
    "refused while a user has a grant of it; --cascade removes those grants too. list prints\n"
    "AppCode, AppName, AppFileName and AppWorkDir; show adds the users who may run it.\n";

constexpr const char* kGrantHelp =
    "usage: velmora-admin grant USER CODE [--default N] [--db URL]\n"
    "       velmora-admin grant list [USER] [--format tsv|csv|json] [--db URL]\n"
    "\n"
    "Lets USER run the application CODE; the catalogue sorts by N (0 when not given), then by\n"
    "code. Granting again sets N. list prints UserName, AppCode, IsDefault and AppName (empty\n"
    "for a grant whose application does not exist), of every user or of USER, each user's in\n"
    "the order of the catalogue.\n";

constexpr const char* kRevokeHelp =
    "usage: velmora-admin revoke USER CODE [--db URL]\n"
    "\n"
    "Takes USER's grant of the application CODE away.\n";

const std::string& CodeArgument(const Options& options, const std::string& action) {
    options.ExpectPositional(2, action + " CODE");
    return options.Positional()[1];
}

AppFields FieldsOf(const Options& options) {
    AppFields fields;
    if (options.Has("name")) fields.name = options.Required("name");
    if (options.Has("file")) fields.file = options.Required("file");
    if (options.Has("dir")) fields.dir = options.Required("dir");
    return fields;
}

int AppAdd(const Options& options) {
    const std::string& code = NewNameArgument(CodeArgument(options, "add"), "CODE");
    NewNameArgument(options.Required("name"), "--name");
    auto db = OpenDatabase(options);
    AddApp(*db, code, FieldsOf(options));
    return 0;
}

int AppSet(const Options& options) {
    const std::string& code = CodeArgument(options, "set");
    AppFields fields = FieldsOf(options);
    if (!fields.name && !fields.file && !fields.dir)
        throw UsageError("set needs --name, --file or --dir");
    auto db = OpenDatabase(options);
    SetApp(*db, code, fields);
    return 0;
}

int AppRemove(const Options& options) {
    const std::string& code = CodeArgument(options, "remove");
    auto db = OpenDatabase(options);
    std::vector<std::string> users = RemoveApp(*db, code, options.Has("cascade"));
    if (!users.empty()) std::printf("removed the grants of: %s\n", JoinNames(users).c_str());
    return 0;
}

int AppList(const Options& options) {
    options.ExpectPositional(1, "list");
    TableFormat format = FormatOption(options);
    auto db = OpenDatabase(options);
    PrintTable({{"AppCode"}, {"AppName"}, {"AppFileName"}, {"AppWorkDir"}},
               db->Run("select AppCode, AppName, AppFileName, AppWorkDir from TSApps order by "
                       "AppCode")
                   .rows,
               format);
    return 0;
}

int AppShow(const Options& options) {
    const std::string& code = CodeArgument(options, "show");
    auto db = OpenDatabase(options);
    Rows rows =
        db->Run("select AppName, AppFileName, AppWorkDir from TSApps where AppCode = $1", {code})
            .rows;
    if (rows.empty()) throw CommandError("no application '" + code + "'");
    std::printf("AppCode: %s\nAppName: %s\nAppFileName: %s\nAppWorkDir: %s\nUsers: %s\n",
                code.c_str(), rows[0][0].value_or("").c_str(), rows[0][1].value_or("").c_str(),
                rows[0][2].value_or("").c_str(), JoinNames(UsersOfApp(*db, code)).c_str());
    return 0;
}

int64_t OrderOption(const Options& options) {
    try {
        size_t used = 0;
        std::string text = options.Value("default", "0");
        int64_t order = std::stoll(text, &used);
        if (used != text.size()) throw std::invalid_argument(text);
        return order;
    } catch (const std::exception&) {
        throw UsageError("--default needs a whole number");
    }
}

int GrantList(const Options& options) {
    if (options.Positional().size() > 2) options.ExpectPositional(2, "list [USER]");
    TableFormat format = FormatOption(options);
    auto db = OpenDatabase(options);
    std::string sql =
        "select g.UserName, g.AppCode, g.IsDefault, a.AppName from TSUserApps g "
        "left join TSApps a on a.AppCode = g.AppCode";
    std::vector<Param> params;
    if (options.Positional().size() == 2) {
        const std::string& user = options.Positional()[1];
        if (!UserExists(*db, user)) throw CommandError("no user '" + user + "'");
        sql += " where g.UserName = $1";
        params.emplace_back(user);
    }
    sql += " order by g.UserName, g.IsDefault, g.AppCode";
    PrintTable({{"UserName"}, {"AppCode"}, {"IsDefault", true}, {"AppName"}},
               db->Run(sql, params).rows, format);
    return 0;
}

int GrantAdd(const Options& options) {
    options.ExpectPositional(2, "USER CODE");
    int64_t order = OrderOption(options);
    auto db = OpenDatabase(options);
    Grant(*db, options.Positional()[0], options.Positional()[1], order);
    return 0;
}

}  // namespace

int RunApp(const Args& args) {
    Options options(args, {"db", "name", "file", "dir", "format"}, {"cascade"});
    if (options.Help() || options.Positional().empty()) return PrintHelp(kAppHelp);
    const std::string& action = options.Positional()[0];
    if (action == "add") return AppAdd(options);
    if (action == "set") return AppSet(options);
    if (action == "remove") return AppRemove(options);
    if (action == "list") return AppList(options);
    if (action == "show") return AppShow(options);
    throw UsageError("unknown action '" + action + "'");
}

// "grant list" lists; any other first word is the user of a new grant.
int RunGrant(const Args& args) {
    Options options(args, {"db", "default", "format"});
    if (options.Help()) return PrintHelp(kGrantHelp);
    if (options.Positional().empty()) throw UsageError("expected USER CODE, or list [USER]");
    if (options.Positional()[0] == "list") return GrantList(options);
    return GrantAdd(options);
}

int RunRevoke(const Args& args) {
    Options options(args, {"db"});
    if (options.Help()) return PrintHelp(kRevokeHelp);
    options.ExpectPositional(2, "USER CODE");
    const std::string& user = options.Positional()[0];
    const std::string& code = options.Positional()[1];
    auto db = OpenDatabase(options);
    Revoke(*db, user, code);
    return 0;
}

}  // namespace velmora::admin
