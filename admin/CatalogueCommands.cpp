// The app, grant and revoke commands: the command line over the rules of core/Catalogue.
#include <cstdio>
#include <limits>
#include <string>

#include "admin/CommandSupport.h"
#include "admin/Commands.h"
#include "admin/TableOutput.h"
#include "admin/core/Catalogue.h"

namespace velmora::admin {
namespace {

AppFields FieldsOf(const Options& options) {
    // A field stays nullopt unless its option is given, so SetApp changes only the fields the
    // operator named.
    return {options.Optional("name"), options.Optional("file"), options.Optional("dir")};
}

const std::vector<Column> kGrantColumns = {
    {"UserName"}, {"AppCode"}, {"IsDefault", true}, {"AppName"}};

}  // namespace

int AppAdd(const Options& options) {
    const std::string& code = OneWord(options, "CODE");
    // The value is discarded; the call only makes --name mandatory for an add, and does so before
    // the database is opened.
    options.Required("name");
    auto db = OpenDatabase(options);
    AddApp(*db, code, FieldsOf(options), IfPresentOption(options, "if-not-exists"));
    return 0;
}

int AppSet(const Options& options) {
    const std::string& code = OneWord(options, "CODE");
    auto db = OpenDatabase(options);
    SetApp(*db, code, FieldsOf(options));
    return 0;
}

int AppRemove(const Options& options) {
    const std::string& code = OneWord(options, "CODE");
    auto db = OpenDatabase(options);
    std::vector<std::string> users =
        RemoveApp(*db, code, options.Has("cascade"), IfPresentOption(options, "if-exists"));
    // The users whose grants went are printed only when --cascade removed some.
    if (!users.empty()) std::printf("removed the grants of: %s\n", JoinNames(users).c_str());
    return 0;
}

int AppList(const Options& options) {
    options.ExpectPositional(0, "no words");
    TableFormat format = FormatOption(options);
    auto db = OpenDatabase(options);
    PrintTable({{"AppCode"}, {"AppName"}, {"AppFileName"}, {"AppWorkDir"}}, ListApps(*db), format);
    return 0;
}

int AppShow(const Options& options) {
    const std::string& code = OneWord(options, "CODE");
    auto db = OpenDatabase(options);
    std::vector<appserver::Cell> app = ShowApp(*db, code);
    std::printf("AppCode: %s\nAppName: %s\nAppFileName: %s\nAppWorkDir: %s\nUsers: %s\n",
                code.c_str(), app[0].value_or("").c_str(), app[1].value_or("").c_str(),
                app[2].value_or("").c_str(), JoinNames(UsersOfApp(*db, code)).c_str());
    return 0;
}

int GrantAdd(const Options& options) {
    options.ExpectPositional(2, "USER CODE");
    // The order is 0 when --default is absent, and is held to the int32 range although it is
    // carried as int64.
    int64_t order = NumberOption(options, "default", 0, std::numeric_limits<int32_t>::min(),
                                 std::numeric_limits<int32_t>::max());
    auto db = OpenDatabase(options);
    // ExpectPositional(2) has checked the count, so index 0 is the user and index 1 the code.
    Grant(*db, options.Positional()[0], options.Positional()[1], order);
    return 0;
}

int GrantList(const Options& options) {
    // ExpectPositional is called only when there are more than one word, so zero or one word is
    // accepted and the usage "[USER]" is reported otherwise.
    if (options.Positional().size() > 1) options.ExpectPositional(1, "[USER]");
    TableFormat format = FormatOption(options);
    std::optional<std::string> user;
    // Without a user, nullopt asks ListGrants for every user's grants.
    if (!options.Positional().empty()) user = options.Positional()[0];
    auto db = OpenDatabase(options);
    PrintTable(kGrantColumns, ListGrants(*db, user), format);
    return 0;
}

int RevokeGrant(const Options& options) {
    options.ExpectPositional(2, "USER CODE");
    auto db = OpenDatabase(options);
    Revoke(*db, options.Positional()[0], options.Positional()[1],
           IfPresentOption(options, "if-exists"));
    return 0;
}

}  // namespace velmora::admin
