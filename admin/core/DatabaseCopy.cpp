#include "admin/core/DatabaseCopy.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "admin/core/Errors.h"

namespace velmora::admin {
namespace {

namespace fs = std::filesystem;

constexpr int kPagesPerStep = 256;

// The byte of the -shm file on which each open connection of SQLite's unix VFS holds a shared
// lock while it is open (its "dead man switch": the last one out finds it free).
constexpr off_t kShmOpenConnectionsByte = 128;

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

    // The first column of the first row of sql; "" without a row.
    std::string Text(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw CommandError(sqlite3_errmsg(db));
        std::string value;
        int status = sqlite3_step(statement);
        if (status == SQLITE_ROW && sqlite3_column_text(statement, 0))
            value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        std::string error = status == SQLITE_ROW || status == SQLITE_DONE ? "" : sqlite3_errmsg(db);
        sqlite3_finalize(statement);
        if (!error.empty()) throw CommandError(error);
        return value;
    }
};

// Copies source into the file at target, page by page; a writer of another process only makes a
// step wait, and a change made between steps starts the copy again.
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

// A new empty file beside target, for a copy that takes target's place in one rename once
// complete. Readable by its owner only.
std::string PartialBeside(const fs::path& target) {
    std::string partial = target.string() + ".partial-XXXXXX";
    int fd = mkstemp(partial.data());
    if (fd < 0)
        throw CommandError("cannot write beside " + target.string() + ": " + std::strerror(errno));
    close(fd);
    return partial;
}

// Runs copy into a partial file beside target and renames it over target; a failure leaves
// target as it was and no partial file behind.
template <typename Copy>
void ReplaceWithCopy(const fs::path& target, Copy copy) {
    std::string partial = PartialBeside(target);
    std::error_code error;
    try {
        copy(partial);
        fs::rename(partial, target);
    } catch (const fs::filesystem_error& failure) {
        fs::remove(partial, error);
        throw CommandError("cannot write " + target.string() + ": " + failure.code().message());
    } catch (...) {
        fs::remove(partial, error);
        throw;
    }
}

// The copy must be a whole, sound database of an installation before it replaces anything.
void CheckCopy(const std::string& source) {
    if (access(source.c_str(), R_OK) != 0)
        throw CommandError("cannot read " + source + ": " + std::strerror(errno));
    try {
        SqliteFile copy(source, SQLITE_OPEN_READONLY);
        std::string verdict = copy.Text("pragma integrity_check");
        if (verdict != "ok") throw CommandError("it fails the integrity check: " + verdict);
        for (const char* table : {"TSUsers", "TSWinUsers", "TSApps", "TSUserApps", "TSLog"})
            if (copy.Text(std::string("select name from sqlite_master where type = 'table' and "
                                      "name = '") +
                          table + "'")
                    .empty())
                throw CommandError(std::string("it has no table ") + table);
    } catch (const CommandError& error) {
        throw CommandError(source + " is not a sound copy of a database: " + error.what());
    }
}

}  // namespace

void BackUpSqlite(const std::string& path, const std::string& target) {
    if (access(path.c_str(), F_OK) != 0) throw CommandError("no database at " + path);
    std::error_code error;
    if (fs::equivalent(path, target, error)) throw CommandError("--to names the database itself");
    ReplaceWithCopy(target, [&](const std::string& partial) { CopyDatabase(path, partial); });
}

long SqliteHolder(const std::string& path) {
    int fd = open((path + "-shm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;  // no -shm: no connection in WAL mode has it open
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kShmOpenConnectionsByte;
    probe.l_len = 1;
    long holder = 0;
    if (fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) holder = probe.l_pid;
    close(fd);
    return holder;
}

void RestoreSqlite(const std::string& source, const std::string& path) {
    std::error_code error;
    if (fs::exists(path, error) && fs::equivalent(source, path, error))
        throw CommandError("--from names the database itself");
    CheckCopy(source);
    if (long holder = SqliteHolder(path))
        throw CommandError("process " + std::to_string(holder) + " has the database " + path +
                           " open; stop the servers (systemctl stop velmora-appserver) first");
    struct stat old {};
    bool replacing = stat(path.c_str(), &old) == 0;
    ReplaceWithCopy(path, [&](const std::string& partial) {
        CopyDatabase(source, partial);
        if (replacing) {
            if (chmod(partial.c_str(), old.st_mode & 07777) != 0 ||
                (geteuid() == 0 && chown(partial.c_str(), old.st_uid, old.st_gid) != 0))
                throw CommandError("cannot give the restored file the owner and mode of " + path +
                                   ": " + std::strerror(errno));
        }
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            fs::remove(path + suffix, error);
            if (error)
                throw CommandError("cannot remove " + path + suffix + ": " + error.message());
        }
    });
}

}  // namespace velmora::admin
