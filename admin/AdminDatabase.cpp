#include "admin/AdminDatabase.h"

#include <cstdio>
#include <cstdlib>

namespace velmora::admin {

const char* const kDatabaseHelp =
    "The database is --db URL (sqlite:PATH or postgresql://...), or, without --db, the\n"
    "environment variable VELMORA_DB.\n";

std::string DatabaseUrl(const Options& options) {
    if (options.Has("db")) return options.Required("db");
    const char* environment = std::getenv("VELMORA_DB");
    if (environment && *environment) return environment;
    throw UsageError("missing option --db (or set VELMORA_DB)");
}

std::unique_ptr<appserver::Database> OpenDatabase(const Options& options,
                                                  appserver::MissingFile missing) {
    return appserver::OpenDatabase(DatabaseUrl(options), 1, missing);
}

bool Exists(appserver::Database& db, const std::string& sql,
            const std::vector<appserver::Param>& params) {
    return !db.Run(sql, params).rows.empty();
}

bool UserExists(appserver::Database& db, const std::string& name) {
    return Exists(db, "select UserName from TSUsers where UserName = $1", {name});
}

bool WinUserExists(appserver::Database& db, const std::string& name) {
    return Exists(db, "select UserName from TSWinUsers where UserName = $1", {name});
}

bool AppExists(appserver::Database& db, const std::string& code) {
    return Exists(db, "select AppCode from TSApps where AppCode = $1", {code});
}

std::vector<std::string> FirstColumn(const Rows& rows) {
    std::vector<std::string> values;
    for (const auto& row : rows) values.push_back(row.empty() ? "" : row[0].value_or(""));
    return values;
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
    return joined;
}

int PrintHelp(const char* text) {
    std::fputs(text, stdout);
    std::fputs("\n", stdout);
    std::fputs(kDatabaseHelp, stdout);
    return 0;
}

}  // namespace velmora::admin
