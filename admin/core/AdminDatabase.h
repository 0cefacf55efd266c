#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "admin/core/Errors.h"
#include "appserver/Database.h"

namespace velmora::admin {

// The configuration file of the application server on this machine, whose db the tool uses
// when neither --db nor VELMORA_DB names a database.
extern const char* const kDefaultConfigFile;

// Where the operator named the database: --db, and --config FILE (the server's configuration
// file whose db line to use; unset: kDefaultConfigFile, when it can be read).
struct DatabaseChoice {
    std::optional<std::string> db;
    std::optional<std::string> config;
};

// The database URL: the db given, otherwise the environment variable VELMORA_DB, otherwise the
// db line of the configuration file. A configuration file named with --config must be readable
// and hold a db line (CommandError naming the file and the reason); the default one is used only
// when it can be read. Raises UsageError when nothing names a database.
std::string DatabaseUrl(const DatabaseChoice& choice);

// The db of the server's configuration file at path, read as the server reads it; nullopt
// without a db line. Raises CommandError naming the file and the reason (or the line at fault).
std::optional<std::string> ConfiguredDatabase(const std::string& path);

// Opens the database of url. A SQLite file that exists but cannot be read or written, or sits in
// a folder this user may not enter, is refused as a permission problem, never as a missing file.
std::unique_ptr<appserver::Database> OpenAdminDatabase(
    const std::string& url, appserver::MissingFile missing = appserver::MissingFile::Refuse);

// The path of a "sqlite:PATH" URL; nullopt for any other kind of database.
std::optional<std::string> SqlitePath(const std::string& url);

// Every value of a query's rows as text, a null as nullopt.
using Rows = std::vector<std::vector<appserver::Cell>>;

bool Exists(appserver::Database& db, const std::string& sql,
            const std::vector<appserver::Param>& params);
bool UserExists(appserver::Database& db, const std::string& name);
bool WinUserExists(appserver::Database& db, const std::string& name);
bool AppExists(appserver::Database& db, const std::string& code);

// The first column of every row, nulls as "" (for the names a show or a refusal lists).
std::vector<std::string> FirstColumn(const Rows& rows);
std::string JoinNames(const std::vector<std::string>& names);

// The time seconds ago (0: now) in UTC as the server's own tables keep it:
// "YYYY-MM-DD HH:MM:SS", which sorts as it counts.
std::string UtcSecondsAgo(int seconds);
inline std::string UtcNow() {
    return UtcSecondsAgo(0);
}

}  // namespace velmora::admin
