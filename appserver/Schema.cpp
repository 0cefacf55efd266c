#include "appserver/Schema.h"

#include <map>
#include <stdexcept>

namespace velmora::appserver {

std::vector<std::string> SchemaStatements(Dialect dialect) {
    // Application codes sort byte by byte on every backend, so the catalogue comes in the same
    // order whatever the database's locale.
    const std::string code = dialect == Dialect::Postgres ? "text collate \"C\"" : "text";
    return {
        "create table if not exists TSUsers (UserName text not null, Password text not null, "
        "WinUserName text)",
        "create unique index if not exists TSUsers_UserName on TSUsers (UserName)",
        "create table if not exists TSWinUsers (UserName text not null, Password text not null)",
        "create unique index if not exists TSWinUsers_UserName on TSWinUsers (UserName)",
        "create table if not exists TSUserApps (UserName text not null, AppCode " + code +
            " not null, IsDefault integer not null default 0)",
        "create unique index if not exists TSUserApps_UserName_AppCode on TSUserApps (UserName, "
        "AppCode)",
        "create index if not exists TSUserApps_Catalogue on TSUserApps (UserName, IsDefault, "
        "AppCode)",
        "create table if not exists TSApps (AppCode " + code +
            " not null, AppName text not null, AppFileName text, AppWorkDir text)",
        "create unique index if not exists TSApps_AppCode on TSApps (AppCode)",
        "create table if not exists TSLog (UserId integer not null, UserName text, AppName text, "
        "LoginTime text, ComputerName text, LogoutTime text)",
        "create index if not exists TSLog_UserId on TSLog (UserId)",
    };
}

std::vector<std::string> ServerTableStatements(Dialect dialect) {
    const bool postgres = dialect == Dialect::Postgres;
    const std::string serial = dialect == Dialect::Postgres ? "bigserial primary key"
                                                            : "integer primary key autoincrement";
    std::vector<std::string> statements = {
        // The server's own tables beside the contract's, never read or written by the client.
        // Times are UTC texts "YYYY-MM-DD HH:MM:SS", which sort as they count.
        // A locked account signs in nowhere; its open connections are signed out.
        "create table if not exists VelmoraLocks (UserName text primary key, Reason text, "
        "LockedAt text)",
        // One row per signed-in connection, kept by the server that holds it; a row whose
        // Heartbeat is older than 60 s belongs to a server that died. Any tool asks for a
        // connection's end by setting EndRequested = 1.
        "create table if not exists VelmoraLiveSessions (Id text primary key, Server text, "
        "UserName text, Source text, AppCode text, LoginTime text, Since text, LastStatement "
        "text, Heartbeat text, EndRequested integer not null default 0)",
        "create index if not exists VelmoraLiveSessions_Server on VelmoraLiveSessions (Server)",
        // Where each account signed in from (an IPv4 address, an IPv6 /64), and when last.
        "create table if not exists VelmoraKnownSources (UserName text not null, Source text not "
        "null, LastSeen text not null, primary key (UserName, Source))",
        // Failed sign-ins per user name, shared by every server of the database: the count
        // (forgetting one per interval), when it was last counted and the earliest next check
        // for an unknown source; times in milliseconds since 1970.
        "create table if not exists VelmoraGuesses (UserName text primary key, Failures real not "
        "null, Updated bigint not null, NextCheck bigint not null)",
        // One row: bumped by the triggers below whenever a table that grants rights changes.
        "create table if not exists VelmoraChanges (Id integer primary key, Counter bigint not "
        "null)",
        "insert into VelmoraChanges (Id, Counter) select 1, 0 where not exists (select 1 from "
        "VelmoraChanges)",
        // The web console's operators and its record of every change they make.
        "create table if not exists VelmoraOperators (Name text primary key, PasswordHash text "
        "not null, TotpSecret text, TotpEnrolled integer not null default 0, TotpLastStep "
        "integer not null default 0, CreatedAt text)",
        "create table if not exists VelmoraAudit (Id " + serial +
            ", At text not null, Operator text not null, Action text not null, Target text, "
            "Before text, After text)",
        "create index if not exists VelmoraAudit_At on VelmoraAudit (At)",
        // Failed sign-ins of the application servers, for the console's view of who is
        // guessing and at what.
        "create table if not exists VelmoraSignInFailures (Source text not null, UserName text, "
        "FailedAt text not null)",
        "create index if not exists VelmoraSignInFailures_FailedAt on VelmoraSignInFailures "
        "(FailedAt)",
        // The history's pages and exports go by login time, of everyone or of one user.
        "create index if not exists VelmoraLog_LoginTime on TSLog (LoginTime)",
        "create index if not exists VelmoraLog_UserName_LoginTime on TSLog (UserName, LoginTime)",
    };
    if (postgres)
        statements.push_back(
            "create or replace function velmora_rights_changed() returns trigger language plpgsql "
            "as $$ begin update VelmoraChanges set Counter = Counter + 1; "
            "perform pg_notify('velmora_rights', ''); return null; end $$");
    for (const char* table : kRightsTables) {
        if (postgres) {
            statements.push_back(std::string("create or replace trigger VelmoraChange_") + table +
                                 " after insert or update or delete on " + table +
                                 " for each statement execute function velmora_rights_changed()");
            continue;
        }
        for (const char* event : {"insert", "update", "delete"})
            statements.push_back(std::string("create trigger if not exists VelmoraChange_") +
                                 table + "_" + event + " after " + event + " on " + table +
                                 " begin update VelmoraChanges set Counter = Counter + 1; end");
    }
    return statements;
}

void CreateSchema(Database& database) {
    std::vector<std::string> statements = SchemaStatements(database.Kind());
    for (std::string& statement : ServerTableStatements(database.Kind()))
        statements.push_back(std::move(statement));
    database.RunInTransaction(statements);
}

const std::vector<std::string>& TableColumns(const std::string& table) {
    static const std::map<std::string, std::vector<std::string>> columns = {
        {"TSUsers", {"UserName", "Password", "WinUserName"}},
        {"TSWinUsers", {"UserName", "Password"}},
        {"TSUserApps", {"UserName", "AppCode", "IsDefault"}},
        {"TSApps", {"AppCode", "AppName", "AppFileName", "AppWorkDir"}},
        {"TSLog", {"UserId", "UserName", "AppName", "LoginTime", "ComputerName", "LogoutTime"}},
    };
    auto found = columns.find(table);
    if (found == columns.end()) throw std::logic_error("no table " + table);
    return found->second;
}

}  // namespace velmora::appserver
