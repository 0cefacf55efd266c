// The database as a whole: its tables, a copy of it, and putting a copy back.
#include <cstdio>
#include <string>

#include "admin/CommandSupport.h"
#include "admin/Commands.h"
#include "admin/core/DatabaseCopy.h"
#include "appserver/Schema.h"

namespace velmora::admin {
namespace {

// The file of a SQLite URL; a PostgreSQL database is copied and restored with its own tools.
std::string SqliteFileOf(const Options& options, const std::string& postgresHint) {
    std::string url = DatabaseUrl(DatabaseChoiceOf(options));
    if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0)
        throw CommandError(postgresHint);
    auto path = SqlitePath(url);
    if (!path || path->empty())
        throw CommandError("unknown database URL (use sqlite:PATH or postgresql://...)");
    return *path;
}

}  // namespace

int Init(const Options& options) {
    options.ExpectPositional(0, "no words");
    auto db = OpenDatabase(options, appserver::MissingFile::Create);
    appserver::CreateSchema(*db);
    return 0;
}

int Backup(const Options& options) {
    options.ExpectPositional(0, "no words");
    const std::string& target = options.Required("to");
    BackUpSqlite(SqliteFileOf(options,
                              "backup copies SQLite databases; back a PostgreSQL database up "
                              "with pg_dump (pg_dump --format=custom --file=FILE DATABASE-URL)"),
                 target);
    std::printf("wrote %s\n", target.c_str());
    return 0;
}

int Restore(const Options& options) {
    options.ExpectPositional(0, "no words");
    const std::string& source = options.Required("from");
    std::string path =
        SqliteFileOf(options,
                     "restore puts SQLite copies back; restore a PostgreSQL dump with pg_restore "
                     "(pg_restore --clean --dbname=DATABASE-URL FILE)");
    RestoreSqlite(source, path);
    std::printf("restored %s from %s\n", path.c_str(), source.c_str());
    return 0;
}

}  // namespace velmora::admin
