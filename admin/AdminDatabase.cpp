/*
 * Decides which database URL the admin tool uses, and gives small helpers for queries and their
 * text output. DatabaseUrl tries --db, then a non-empty VELMORA_DB, then the db line of a
 * configuration file: the one --config names, or the server's default file. It raises UsageError
 * when none gives a URL. OpenDatabase hands that URL to appserver::OpenDatabase. The Exists
 * helpers test whether a query returns any row, and FirstColumn and JoinNames turn rows into the
 * name lists that shows and refusals print.
 */
#include "admin/AdminDatabase.h"

#include <boost/program_options.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace velmora::admin {

const char* const kDatabaseHelp =
    "The database is --db URL (sqlite:PATH or postgresql://...), or, without --db, the\n"
    "environment variable VELMORA_DB, or else the db of the server's configuration file\n"
    "(--config FILE, by default /etc/velmora/appserver.conf when it can be read).\n";

const char* const kServerConfiguration = "/etc/velmora/appserver.conf";

namespace {

// The db line of the server's configuration file; empty when the file or the line is missing.
std::string ConfiguredDatabase(const std::string& file, bool required) {
    std::ifstream in(file);
    // A file named by --config that cannot be read is an error carrying the strerror text. The
    // default file, when unreadable, just yields no URL.
    if (!in) {
        if (required)
            throw CommandError("cannot read the configuration file " + file + ": " +
                               std::strerror(errno));
        return "";
    }
    namespace po = boost::program_options;
    po::options_description described;
    described.add_options()("db", po::value<std::string>());
    po::variables_map values;
    // The true argument lets unregistered options through, so the server's other settings in the
    // file are ignored and only db is read.
    po::store(po::parse_config_file(in, described, true), values);
    return values.count("db") ? values["db"].as<std::string>() : "";
}

}  // namespace

std::string DatabaseUrl(const Options& options) {
    if (options.Has("db")) return options.Required("db");
    const char* environment = std::getenv("VELMORA_DB");
    // An empty VELMORA_DB counts as unset.
    if (environment && *environment) return environment;
    bool named = options.Has("config");
    std::string url =
        ConfiguredDatabase(named ? options.Required("config") : kServerConfiguration, named);
    if (!url.empty()) return url;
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
    // An empty row or a null first cell gives "".
    for (const auto& row : rows) values.push_back(row.empty() ? "" : row[0].value_or(""));
    return values;
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string joined;
    // For example, {"ann", "bob"} gives "ann, bob", and an empty list gives "".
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
