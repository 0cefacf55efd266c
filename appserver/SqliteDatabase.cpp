#include "appserver/SqliteDatabase.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::appserver {
namespace {

constexpr int kBusyTimeoutMs = 5000;

[[noreturn]] void Raise(sqlite3* db, const std::string& what) {
    throw DatabaseError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

void Bind(sqlite3* db, sqlite3_stmt* statement, const std::vector<Param>& params) {
    for (size_t i = 0; i < params.size(); ++i) {
        int index = static_cast<int>(i + 1), status;
        if (auto* text = std::get_if<std::string>(&params[i]))
            status = sqlite3_bind_text(statement, index, text->data(),
                                       static_cast<int>(text->size()), SQLITE_TRANSIENT);
        else if (auto* number = std::get_if<int64_t>(&params[i]))
            status = sqlite3_bind_int64(statement, index, *number);
        else
            status = sqlite3_bind_null(statement, index);
        if (status != SQLITE_OK) Raise(db, "bind");
    }
}

// The database holds the accounts: a new file is readable by its owner only, whatever the
// umask. SQLite gives its -wal and -shm files the mode of the database file.
void CreateForOwnerOnly(const std::string& path) {
    if (path.empty() || path == ":memory:") return;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);  // an existing file keeps its mode; a failure shows in the open
}

}  // namespace

// One open connection with the statements it has prepared so far.
class SqliteDatabase::Handle {
  public:
    Handle(const std::string& path, bool create, std::mutex& writer) : writer_(writer) {
        if (create) CreateForOwnerOnly(path);
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            std::string detail = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            if (!create && access(path.c_str(), F_OK) != 0)
                throw DatabaseUnavailable("no database at " + path +
                                          " ('velmora-admin init' creates one)");
            throw DatabaseUnavailable("cannot open " + path + ": " + detail);
        }
        try {
            sqlite3_busy_timeout(db_, kBusyTimeoutMs);
            Exec("pragma journal_mode=WAL");
            Exec("pragma foreign_keys=ON");
        } catch (...) {
            sqlite3_close(db_);
            throw;
        }
    }
    ~Handle() {
        for (auto& [sql, statement] : prepared_) sqlite3_finalize(statement);
        sqlite3_close(db_);
    }

    void Exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::string detail = message ? message : "unknown error";
            sqlite3_free(message);
            throw DatabaseError(detail);
        }
    }

    // writerHeld: the caller holds the writers' turn already (a transaction of its own).
    Result Run(const std::string& sql, const std::vector<Param>& params, bool writerHeld = false) {
        sqlite3_stmt* statement = Prepared(sql);
        // Our own writers take turns here rather than meet at SQLite's lock, where one of them
        // would fail with "database is locked" after the busy time-out.
        std::unique_lock<std::mutex> writing(writer_, std::defer_lock);
        if (!writerHeld && !sqlite3_stmt_readonly(statement)) writing.lock();
        // Reset even on errors, so the statement never holds a read lock between calls.
        struct Reset {
            sqlite3_stmt* s;
            ~Reset() {
                sqlite3_reset(s);
                sqlite3_clear_bindings(s);
            }
        } reset{statement};
        Bind(db_, statement, params);
        Result result;
        int columns = sqlite3_column_count(statement);
        int status;
        while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
            std::vector<Cell> row;
            row.reserve(columns);
            for (int c = 0; c < columns; ++c) {
                const auto* text = sqlite3_column_text(statement, c);
                if (!text) {
                    row.emplace_back(std::nullopt);
                } else {
                    row.emplace_back(std::string(reinterpret_cast<const char*>(text),
                                                 sqlite3_column_bytes(statement, c)));
                }
            }
            result.rows.push_back(std::move(row));
        }
        if (status != SQLITE_DONE) Raise(db_, "step");
        if (columns == 0) result.affected = static_cast<uint64_t>(sqlite3_changes(db_));
        return result;
    }

    bool ReadOnly() const { return sqlite3_db_readonly(db_, "main") == 1; }

  private:
    sqlite3_stmt* Prepared(const std::string& sql) {
        auto found = prepared_.find(sql);
        if (found != prepared_.end()) return found->second;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            Raise(db_, "prepare");
        prepared_.emplace(sql, statement);
        return statement;
    }

    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*> prepared_;
    std::mutex& writer_;
};

SqliteDatabase::SqliteDatabase(const std::string& path, int poolSize, bool create)
    : path_(path), pool_(poolSize, [this, path, create] {
          return std::make_unique<Handle>(path, create, writer_);
      }) {
    pool_.Lend();  // opens the file now, so a bad path fails at start, not at the first client
}

SqliteDatabase::~SqliteDatabase() = default;

Result SqliteDatabase::Run(const std::string& sql, const std::vector<Param>& params) {
    auto handle = pool_.Lend();
    return handle->Run(sql, params);
}

void SqliteDatabase::RunInTransaction(const std::vector<std::string>& statements) {
    auto handle = pool_.Lend();
    std::lock_guard writing(writer_);
    handle->Exec("begin immediate");
    try {
        for (const auto& sql : statements) handle->Exec(sql);
        handle->Exec("commit");
    } catch (...) {
        handle->Exec("rollback");
        throw;
    }
}

std::vector<Result> SqliteDatabase::RunBatch(const std::vector<Statement>& statements) {
    auto handle = pool_.Lend();
    std::lock_guard writing(writer_);
    handle->Exec("begin immediate");
    std::vector<Result> results;
    try {
        for (const auto& statement : statements)
            results.push_back(handle->Run(statement.sql, statement.params, true));
        handle->Exec("commit");
    } catch (...) {
        handle->Exec("rollback");
        throw;
    }
    return results;
}

// SQLite hands a new connection a descriptor that an earlier one left open (it must, for its
// locks), so opening the file again would not see its permissions: they are asked of the
// system, and a statement reads through the pool.
void SqliteDatabase::Probe() {
    if (faccessat(AT_FDCWD, path_.c_str(), R_OK | W_OK, AT_EACCESS) != 0)
        throw DatabaseUnavailable("cannot open " + path_ + ": " + std::strerror(errno));
    auto handle = pool_.Lend();
    handle->Run("select count(*) from sqlite_master", {});
    if (handle->ReadOnly()) throw DatabaseUnavailable(path_ + " is read-only for the server");
}

}  // namespace velmora::appserver
