/*
 * Finds and opens the database the admin commands work on. DatabaseUrl picks the URL in the order
 * --db, a non-empty VELMORA_DB, --config, then the default configuration file, and reads any
 * configuration file through the server's own option table. OpenAdminDatabase checks the
 * permissions of a sqlite: file before opening it, so a refused open says what to do. The
 * remaining helpers answer existence queries and turn rows into names or text.
 */
#include "admin/core/AdminDatabase.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "appserver/ServerOptions.h"

namespace velmora::admin {

const char* const kDefaultConfigFile = "/etc/velmora/appserver.conf";

namespace {

// Why the database cannot be reached, with what to do about a permission problem.
std::string DatabaseReason(int error) {
    // EACCES and EPERM get the advice to run as the database's owner; any other error gives its
    // system message.
    if (error == EACCES || error == EPERM)
        return "permission denied (run as the database's owner, e.g. runuser -u velmora -- "
               "velmora-admin ...)";
    return std::strerror(error);
}

// A SQLite file that is there but out of reach. access() with the real ids: the tool never runs
// setuid, so they are the operator's.
void CheckSqliteReachable(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return;  // missing: the open says so ('init' creates it)
        throw CommandError("cannot reach the database " + path + ": " + DatabaseReason(errno));
    }
    if (access(path.c_str(), R_OK | W_OK) != 0)
        throw CommandError("cannot open the database " + path + ": " + DatabaseReason(errno));
    std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare file name has no parent part, so its folder is the current one.
    if (folder.empty()) folder = ".";
    // SQLite writes its -wal and -shm files beside the database.
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        throw CommandError("cannot write beside the database in " + folder + ": " +
                           DatabaseReason(errno));
}

}  // namespace

// Read by the server's own option table, so the tool takes the file exactly as the server does
// (and refuses one the server would refuse).
std::optional<std::string> ConfiguredDatabase(const std::string& path) {
    try {
        options::Values values = appserver::ServerOptionTable().Parse({"--config", path});
        // Parses only --config FILE, so the result holds just what that file sets; a file without
        // a db line gives nullopt.
        if (!values.Given("db")) return std::nullopt;
        return values.Text("db");
    } catch (const options::OptionsError& error) {
        throw CommandError(error.what());
    }
}

std::string DatabaseUrl(const DatabaseChoice& choice) {
    if (choice.db) return *choice.db;
    const char* environment = std::getenv("VELMORA_DB");
    if (environment && *environment) return environment;
    if (choice.config) {
        auto db = ConfiguredDatabase(*choice.config);
        if (!db) throw CommandError("the configuration file " + *choice.config + " has no db line");
        return *db;
    }
    // why carries through to the final error: the file is missing, unreadable, or readable but
    // without a db line.
    std::string why = std::string(kDefaultConfigFile) + " does not exist";
    // The file is examined when it exists, or when access fails for a reason other than ENOENT,
    // such as a folder that cannot be searched; the read check then gives the exact reason.
    if (access(kDefaultConfigFile, F_OK) == 0 || errno != ENOENT) {
        if (access(kDefaultConfigFile, R_OK) != 0) {
            why = std::string(kDefaultConfigFile) + " cannot be read: " + std::strerror(errno);
        } else {
            auto db = ConfiguredDatabase(kDefaultConfigFile);
            if (db) return *db;
            why = std::string(kDefaultConfigFile) + " has no db line";
        }
    }
    throw UsageError("no database: give --db URL or --config FILE, or set VELMORA_DB (" + why +
                     ")");
}

std::optional<std::string> SqlitePath(const std::string& url) {
    const std::string prefix = "sqlite:";
    // rfind at position 0 tests for the prefix: "sqlite:/srv/v.db" gives "/srv/v.db", and any
    // other URL gives nullopt.
    if (url.rfind(prefix, 0) != 0) return std::nullopt;
    return url.substr(prefix.size());
}

std::unique_ptr<appserver::Database> OpenAdminDatabase(const std::string& url,
                                                       appserver::MissingFile missing) {
    // An empty sqlite path skips the check and goes straight to the open.
    if (auto path = SqlitePath(url); path && !path->empty()) CheckSqliteReachable(*path);
    try {
        // A DatabaseError becomes a CommandError, so the caller reports it like any other refusal.
        return appserver::OpenDatabase(url, 1, missing);
    } catch (const appserver::DatabaseError& error) {
        throw CommandError(error.what());
    }
}

bool Exists(appserver::Database& db, const std::string& sql,
            const std::vector<appserver::Param>& params) {
    // True when the query returns at least one row; the selected column is never read.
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
    // An empty row or a null first cell gives "".
    for (const auto& row : rows) values.push_back(row.empty() ? "" : row[0].value_or(""));
    return values;
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string joined;
    // The separator goes only between names: {"a","b"} gives "a, b", and an empty list gives "".
    for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
    return joined;
}

std::string UtcSecondsAgo(int seconds) {
    std::time_t then = std::time(nullptr) - seconds;
    std::tm utc{};
    gmtime_r(&then, &utc);
    char text[32];
    // UTC as YYYY-MM-DD HH:MM:SS, 19 characters, which fits the 32-byte buffer; 0 seconds gives
    // the present time.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

}  // namespace velmora::admin
