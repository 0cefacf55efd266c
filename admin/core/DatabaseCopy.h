#pragma once

#include <string>

namespace velmora::admin {

// Copies of a SQLite database. Each raises CommandError naming the file and the reason.

// Copies the database at path to target while servers keep using it (SQLite's online backup):
// one consistent moment, readable by its owner only, replacing target only once complete.
void BackUpSqlite(const std::string& path, const std::string& target);

// Puts the copy at source in the place of the database at path, exactly as the copy is: refused
// while a process holds the database open (a running server), refused when the copy fails
// SQLite's integrity check or lacks the installation's tables. The old -wal and -shm files go
// first: left beside the restored file, the -wal would be replayed over it at the next open and
// bring back what was written after the copy was taken. The restored file keeps the owner and
// mode of the file it replaces (0600 for a new one).
void RestoreSqlite(const std::string& source, const std::string& path);

// The process id that holds the SQLite database at path open (a shared lock on its -shm file,
// which every connection in WAL mode keeps while open), or 0 when none does.
long SqliteHolder(const std::string& path);

}  // namespace velmora::admin
