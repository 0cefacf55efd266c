/*
 * Applies the rules for the application catalogue (TSApps) and for grants (TSUserApps). Names are
 * checked with NewNameArgument before any write. Existence checks choose between CommandError,
 * ExistsError and a quiet skip according to IfPresent. Multi-column updates are built with
 * numbered placeholders, and results are judged by the count of affected rows.
 */
#include "admin/core/Catalogue.h"

#include "admin/core/ArgumentChecks.h"

namespace velmora::admin {

using appserver::Database;
using appserver::Param;

bool AddApp(Database& db, const std::string& code, const AppFields& fields, IfPresent exists) {
    // Validation comes before the existence check, so a bad name is a UsageError even when an
    // application already has that code.
    NewNameArgument(code, "CODE");
    if (!fields.name) throw UsageError("missing option --name");
    NewNameArgument(*fields.name, "--name");
    if (AppExists(db, code)) {
        // With Skip an existing code is left unchanged and false tells the caller nothing was
        // added.
        if (exists == IfPresent::Skip) return false;
        throw ExistsError("application '" + code + "' exists");
    }
    db.Run("insert into TSApps (AppCode, AppName, AppFileName, AppWorkDir) values ($1, $2, $3, $4)",
           {code, *fields.name, fields.file.value_or(""), fields.dir.value_or("")});
    return true;
}

void SetApp(Database& db, const std::string& code, const AppFields& fields) {
    std::string assignments;
    std::vector<Param> params;
    for (const auto& [value, column] :
         {std::pair{&fields.name, "AppName"}, std::pair{&fields.file, "AppFileName"},
          std::pair{&fields.dir, "AppWorkDir"}}) {
        // Only fields that are present become assignments. A present empty text still counts and
        // empties that column.
        if (!*value) continue;
        params.emplace_back(**value);
        // Example: with only file and dir given, the statement is "AppFileName = $1, AppWorkDir =
        // $2" and the code becomes $3.
        assignments += std::string(assignments.empty() ? "" : ", ") + column + " = $" +
                       std::to_string(params.size());
    }
    if (params.empty()) throw UsageError("set needs --name, --file or --dir");
    if (fields.name) NewNameArgument(*fields.name, "--name");
    params.emplace_back(code);
    auto result = db.Run(
        "update TSApps set " + assignments + " where AppCode = $" + std::to_string(params.size()),
        params);
    // Zero affected rows means no row has that code, since at least one column is always assigned.
    if (result.affected == 0) throw CommandError("no application '" + code + "'");
}

std::vector<std::string> UsersOfApp(Database& db, const std::string& code) {
    return FirstColumn(
        db.Run("select UserName from TSUserApps where AppCode = $1 order by UserName", {code})
            .rows);
}

// Without cascade the row goes only while no grant names it, decided in the one delete.
std::vector<std::string> RemoveApp(Database& db, const std::string& code, bool cascade,
                                   IfPresent missing) {
    if (!AppExists(db, code)) {
        if (missing == IfPresent::Skip) return {};
        throw CommandError("no application '" + code + "'");
    }
    if (cascade) {
        // The users are read before their grants are deleted, because afterwards nothing would
        // list them. Grants go before the application row.
        std::vector<std::string> users = UsersOfApp(db, code);
        db.Run("delete from TSUserApps where AppCode = $1", {code});
        db.Run("delete from TSApps where AppCode = $1", {code});
        return users;
    }
    auto result = db.Run(
        "delete from TSApps where AppCode = $1 and not exists "
        "(select 1 from TSUserApps where AppCode = $1)",
        {code});
    // The application existed a moment ago, so zero deleted rows means a grant still names it. The
    // message lists the users who hold one.
    if (result.affected == 0)
        throw CommandError("application '" + code + "' is granted to " +
                           JoinNames(UsersOfApp(db, code)) +
                           "; revoke it or give --cascade to remove the grants too");
    return {};
}

Rows ListApps(Database& db) {
    return db.Run("select AppCode, AppName, AppFileName, AppWorkDir from TSApps order by AppCode")
        .rows;
}

std::vector<appserver::Cell> ShowApp(Database& db, const std::string& code) {
    Rows rows =
        db.Run("select AppName, AppFileName, AppWorkDir from TSApps where AppCode = $1", {code})
            .rows;
    if (rows.empty()) throw CommandError("no application '" + code + "'");
    // Codes are looked up one row at a time, so only the first row is returned.
    return rows[0];
}

void Grant(Database& db, const std::string& user, const std::string& code, int64_t order) {
    if (!UserExists(db, user)) throw CommandError("no user '" + user + "'");
    if (!AppExists(db, code)) throw CommandError("no application '" + code + "'");
    // Updating first and inserting only when nothing matched gives one grant per user and code:
    // granting again just changes the order, kept in IsDefault.
    auto updated =
        db.Run("update TSUserApps set IsDefault = $1 where UserName = $2 and AppCode = $3",
               {order, user, code});
    if (updated.affected == 0)
        db.Run("insert into TSUserApps (UserName, AppCode, IsDefault) values ($1, $2, $3)",
               {user, code, order});
}

Rows ListGrants(Database& db, const std::optional<std::string>& user) {
    std::string sql =
        "select g.UserName, g.AppCode, g.IsDefault, a.AppName from TSUserApps g "
        "left join TSApps a on a.AppCode = g.AppCode";
    std::vector<Param> params;
    if (user) {
        // An unknown user is refused rather than shown an empty list; without a user, no check is
        // made.
        if (!UserExists(db, *user)) throw CommandError("no user '" + *user + "'");
        sql += " where g.UserName = $1";
        params.emplace_back(*user);
    }
    sql += " order by g.UserName, g.IsDefault, g.AppCode";
    return db.Run(sql, params).rows;
}

bool Revoke(Database& db, const std::string& user, const std::string& code, IfPresent missing) {
    auto result =
        db.Run("delete from TSUserApps where UserName = $1 and AppCode = $2", {user, code});
    // With Skip a missing grant is no error, and false reports that nothing was removed.
    if (result.affected == 0 && missing == IfPresent::Refuse)
        throw CommandError("user '" + user + "' has no grant of '" + code + "'");
    return result.affected > 0;
}

}  // namespace velmora::admin
