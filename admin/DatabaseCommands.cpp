// The database as a whole: its tables, and a copy of it.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "admin/AdminDatabase.h"
#include "admin/Commands.h"
#include "appserver/Schema.h"

namespace velmora::admin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInitHelp =
    "usage: velmora-admin init [--db URL]\n"
    "\n"
    "Creates the five tables and their indexes; running it again changes nothing. Only init\n"
    "creates a SQLite file; every other command refuses a path where none is.\n";

constexpr const char* kBackupHelp =
    "usage: velmora-admin backup --to FILE [--db URL]\n"
    "\n"
    "Copies a SQLite database to FILE while servers keep using it (SQLite's online backup):\n"
    "the copy is one consistent moment of the database, readable by its owner only, and\n"
    "FILE is replaced only once the copy is complete. To restore, stop the servers and put\n"
    "the copy in the database's place. A PostgreSQL database is copied with pg_dump instead.\n";

constexpr int kPagesPerStep = 256;

// An open SQLite connection, closed at the end of its scope.
struct SqliteFile {
    sqlite3* db = nullptr;
    SqliteFile(const std::string& path, int flags) {
        if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK)
            throw CommandError("cannot open " + path + ": " +
                               (db ? sqlite3_errmsg(db) : "out of memory"));
    }
    ~SqliteFile() { sqlite3_close(db); }
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;
};

// Copies source into the file at target, page by page; a writer of another process only
// makes a step wait, and a change made between steps starts the copy again.
void CopyDatabase(const std::string& source, const std::string& target) {
    SqliteFile from(source, SQLITE_OPEN_READONLY);
    SqliteFile to(target, SQLITE_OPEN_READWRITE);
    sqlite3_backup* backup = sqlite3_backup_init(to.db, "main", from.db, "main");
    if (!backup) throw CommandError("cannot copy " + source + ": " + sqlite3_errmsg(to.db));
    int status;
    while ((status = sqlite3_backup_step(backup, kPagesPerStep)) != SQLITE_DONE) {
        if (status == SQLITE_OK) continue;
        if (status == SQLITE_BUSY || status == SQLITE_LOCKED) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        break;
    }
    sqlite3_backup_finish(backup);
    if (status != SQLITE_DONE)
        throw CommandError("cannot copy " + source + ": " + sqlite3_errstr(status));
}

// The copy grows in a file of its own beside FILE, made readable by its owner only, and takes
// FILE's place in one rename once it is complete: a failed or interrupted backup leaves the
// previous FILE as it was.
void BackUpSqlite(const std::string& path, const fs::path& target) {
    if (access(path.c_str(), F_OK) != 0) throw CommandError("no database at " + path);
    std::error_code error;
    if (fs::equivalent(path, target, error)) throw CommandError("--to names the database itself");
    std::string partial = target.string() + ".partial-XXXXXX";
    int fd = mkstemp(partial.data());
    if (fd < 0)
        throw CommandError("cannot write beside " + target.string() + ": " + std::strerror(errno));
    close(fd);
    try {
        CopyDatabase(path, partial);
        fs::rename(partial, target);
    } catch (...) {
        fs::remove(partial, error);
        throw;
    }
}

}  // namespace

int RunInit(const Args& args) {
    Options options(args, {"db"});
    if (options.Help()) return PrintHelp(kInitHelp);
    options.ExpectPositional(0, "no words");
    auto db = OpenDatabase(options, appserver::MissingFile::Create);
    appserver::CreateSchema(*db);
    return 0;
}

int RunBackup(const Args& args) {
    Options options(args, {"db", "to"});
    if (options.Help()) return PrintHelp(kBackupHelp);
    options.ExpectPositional(0, "no words");
    const fs::path target = options.Required("to");
    std::string url = DatabaseUrl(options);
    if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0)
        throw CommandError(
            "backup copies SQLite databases; back a PostgreSQL database up with pg_dump "
            "(pg_dump --format=custom --file=FILE DATABASE-URL)");
    const std::string prefix = "sqlite:";
    if (url.rfind(prefix, 0) != 0 || url.size() == prefix.size())
        throw CommandError("unknown database URL (use sqlite:PATH or postgresql://...)");
    BackUpSqlite(url.substr(prefix.size()), target);
    std::printf("wrote %s\n", target.c_str());
    return 0;
}

}  // namespace velmora::admin
