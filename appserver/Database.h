#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace velmora::appserver {

// A bound parameter: SQL null, a text or a whole number.
using Param = std::variant<std::monostate, std::string, int64_t>;
using Cell = std::optional<std::string>;  // every value comes back as text; null is nullopt

struct Result {
    std::vector<std::vector<Cell>> rows;
    uint64_t affected = 0;  // rows changed by an insert, update or delete
};

// A failure inside the database; what() carries the database's detail, for the log and the
// operator, never for a client.
class DatabaseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The database cannot be reached right now (it is down or restarting).
class DatabaseUnavailable : public DatabaseError {
  public:
    using DatabaseError::DatabaseError;
};

enum class Dialect { Sqlite, Postgres };

// One statement of a batch: our SQL with its bound parameters.
struct Statement {
    std::string sql;
    std::vector<Param> params;
};

// One storage backend. Statements are our own SQL with $1, $2, ... placeholders, prepared once
// per database connection and run with bound parameters. Every call is safe from any thread.
class Database {
  public:
    virtual ~Database() = default;

    virtual Dialect Kind() const = 0;
    // True when a call may wait long (on the network, or for another process's write lock), so
    // the server runs it off its socket threads; writes says whether the statement writes.
    virtual bool MayBlock(bool writes) const = 0;

    virtual Result Run(const std::string& sql, const std::vector<Param>& params = {}) = 0;
    // Runs the statements in one transaction: all of them take effect or none.
    virtual void RunInTransaction(const std::vector<std::string>& statements) = 0;
    // The same with bound parameters; each statement's result, in order.
    virtual std::vector<Result> RunBatch(const std::vector<Statement>& statements) = 0;
    // Reaches the database as a connection opened now would, and reads from it: raises
    // DatabaseError saying why when it cannot (down, unreadable, read-only).
    virtual void Probe() = 0;
};

// What opening a SQLite file that does not exist does: only setting an installation up creates
// one; anything else is refused, so a mistyped path cannot serve an empty database.
enum class MissingFile { Refuse, Create };

// "sqlite:PATH" or "postgresql://..." ("postgres://" too); poolSize bounds the connections
// held open at once. statementTimeout (PostgreSQL; zero: none) bounds each statement, even on
// a database that stopped answering. Raises DatabaseError for an unknown form or a database
// that cannot be opened.
std::unique_ptr<Database> OpenDatabase(
    const std::string& url, int poolSize = 4, MissingFile missing = MissingFile::Refuse,
    std::chrono::milliseconds statementTimeout = std::chrono::milliseconds::zero());

}  // namespace velmora::appserver
