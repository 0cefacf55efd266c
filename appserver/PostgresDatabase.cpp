#include "appserver/PostgresDatabase.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <map>

namespace velmora::appserver {
namespace {

// Seconds to wait for the database while (re)connecting; longer waits only hold clients up.
constexpr const char* kConnectTimeoutSeconds = "3";

// The connection broke while a statement was on its way.
class ConnectionLost : public DatabaseUnavailable {
  public:
    using DatabaseUnavailable::DatabaseUnavailable;
};

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

std::string Detail(PGconn* connection) {
    std::string text = connection ? PQerrorMessage(connection) : "out of memory";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

class PostgresDatabase::Handle {
  public:
    Handle(const std::string& url, std::chrono::milliseconds timeout)
        : url_(url), timeout_(timeout) {
        Connect();
    }
    ~Handle() { PQfinish(connection_); }

    // A query can safely run again on a fresh connection when the database went away under
    // it; a write is not repeated, since it may have taken effect.
    Result Run(const std::string& sql, const std::vector<Param>& params, bool mayRepeat) {
        try {
            return RunOnce(sql, params);
        } catch (const ConnectionLost&) {
            if (!mayRepeat) throw;
            return RunOnce(sql, params);
        }
    }

    // Runs plain SQL on the connection as it is: inside a transaction it must not be replaced.
    void Exec(const std::string& sql) {
        ResultPtr result(PQexec(connection_, sql.c_str()));
        auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            if (PQstatus(connection_) != CONNECTION_OK) prepared_.clear();
            throw DatabaseError(Detail(connection_));
        }
    }

  private:
    void Connect() {
        PQfinish(connection_);
        prepared_.clear();
        // The URL comes last, so a connect_timeout or options that it names win over ours.
        // The database's own statement_timeout ends a slow statement and keeps the connection;
        // our wait below is a little longer and catches a database that does not answer.
        std::string options =
            timeout_.count() > 0 ? "-c statement_timeout=" + std::to_string(timeout_.count()) : "";
        const char* keys[] = {"connect_timeout", "options", "dbname", nullptr};
        const char* values[] = {kConnectTimeoutSeconds, options.c_str(), url_.c_str(), nullptr};
        connection_ = PQconnectdbParams(keys, values, 1);
        if (PQstatus(connection_) != CONNECTION_OK)
            throw DatabaseUnavailable("cannot connect to the database: " + Detail(connection_));
        PQsetNoticeProcessor(
            connection_, [](void*, const char*) {}, nullptr);
    }

  public:
    // An idle connection has nothing to read: if its socket is readable, the server has said
    // goodbye (a restart, an administrator) or closed it, so it is opened again before use.
    void EnsureAlive() {
        if (PQstatus(connection_) == CONNECTION_OK) {
            pollfd wait{PQsocket(connection_), POLLIN, 0};
            if (wait.fd >= 0 && ::poll(&wait, 1, 0) == 0) return;
        }
        Connect();
    }

  private:
    Result RunOnce(const std::string& sql, const std::vector<Param>& params) {
        EnsureAlive();
        return RunOnThisConnection(sql, params);
    }

  public:
    // Runs on the connection as it is, never opening it again: inside a transaction, a lost
    // connection must fail the transaction.
    Result RunOnThisConnection(const std::string& sql, const std::vector<Param>& params) {
        const std::string& name = Prepared(sql);
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size(), nullptr);
        for (size_t i = 0; i < params.size(); ++i) {
            if (auto* text = std::get_if<std::string>(&params[i]))
                texts[i] = *text;
            else if (auto* number = std::get_if<int64_t>(&params[i]))
                texts[i] = std::to_string(*number);
            else
                continue;
            values[i] = texts[i].c_str();
        }
        bool sent = PQsendQueryPrepared(connection_, name.c_str(), static_cast<int>(params.size()),
                                        values.data(), nullptr, nullptr, 0) == 1;
        ResultPtr result = sent ? AwaitResult() : nullptr;
        CheckConnection();
        if (!result) throw DatabaseError(Detail(connection_));
        return Collect(result.get());
    }

  private:
    void CheckConnection() {
        if (PQstatus(connection_) == CONNECTION_OK) return;
        prepared_.clear();
        throw ConnectionLost("database connection lost: " + Detail(connection_));
    }

    const std::string& Prepared(const std::string& sql) {
        auto found = prepared_.find(sql);
        if (found != prepared_.end()) return found->second;
        std::string name = "velmora_" + std::to_string(prepared_.size() + 1);
        bool sent = PQsendPrepare(connection_, name.c_str(), sql.c_str(), 0, nullptr) == 1;
        ResultPtr result = sent ? AwaitResult() : nullptr;
        CheckConnection();
        if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK)
            throw DatabaseError("prepare: " + Detail(connection_));
        return prepared_.emplace(sql, name).first->second;
    }

    // The result of what was sent, within the statement time-out and a second more (the
    // database's own statement_timeout answers first when the database is alive). Without an
    // answer by then the connection is dropped: its state is unknown.
    ResultPtr AwaitResult() {
        using Clock = std::chrono::steady_clock;
        const bool bounded = timeout_.count() > 0;
        const auto deadline = Clock::now() + timeout_ + std::chrono::seconds(1);
        while (PQisBusy(connection_)) {
            int wait = -1;
            if (bounded) {
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                wait = static_cast<int>(std::max<long long>(0, left.count()));
            }
            pollfd ready{PQsocket(connection_), POLLIN, 0};
            int got = ::poll(&ready, 1, wait);
            if (got < 0 && errno == EINTR) continue;
            if (got == 0) {
                PQfinish(connection_);
                connection_ = nullptr;
                prepared_.clear();
                throw DatabaseUnavailable("no answer from the database within " +
                                          std::to_string(timeout_.count()) +
                                          " ms; connection dropped");
            }
            if (PQconsumeInput(connection_) != 1) break;
        }
        ResultPtr first(PQgetResult(connection_));
        while (PGresult* more = PQgetResult(connection_)) PQclear(more);
        return first;
    }

    Result Collect(PGresult* result) {
        auto status = PQresultStatus(result);
        Result out;
        if (status == PGRES_COMMAND_OK) {
            std::string count = PQcmdTuples(result);
            out.affected = count.empty() ? 0 : std::stoull(count);
            return out;
        }
        if (status != PGRES_TUPLES_OK) throw DatabaseError(PQresultErrorMessage(result));
        int rows = PQntuples(result), columns = PQnfields(result);
        out.rows.reserve(rows);
        for (int r = 0; r < rows; ++r) {
            std::vector<Cell> row;
            row.reserve(columns);
            for (int c = 0; c < columns; ++c) {
                if (PQgetisnull(result, r, c))
                    row.emplace_back(std::nullopt);
                else
                    row.emplace_back(
                        std::string(PQgetvalue(result, r, c), PQgetlength(result, r, c)));
            }
            out.rows.push_back(std::move(row));
        }
        return out;
    }

    std::string url_;
    std::chrono::milliseconds timeout_;
    PGconn* connection_ = nullptr;
    std::map<std::string, std::string> prepared_;  // SQL text -> prepared statement name
};

PostgresDatabase::PostgresDatabase(const std::string& url, int poolSize,
                                   std::chrono::milliseconds statementTimeout)
    : url_(url), pool_(poolSize, [url, statementTimeout] {
          return std::make_unique<Handle>(url, statementTimeout);
      }) {}

PostgresDatabase::~PostgresDatabase() = default;

Result PostgresDatabase::Run(const std::string& sql, const std::vector<Param>& params) {
    auto handle = pool_.Lend();
    bool isQuery = sql.compare(0, 7, "select ") == 0;
    return handle->Run(sql, params, isQuery);
}

void PostgresDatabase::RunInTransaction(const std::vector<std::string>& statements) {
    auto handle = pool_.Lend();
    handle->EnsureAlive();
    handle->Exec("begin");
    try {
        for (const auto& sql : statements) handle->Exec(sql);
        handle->Exec("commit");
    } catch (...) {
        try {
            handle->Exec("rollback");
        } catch (const DatabaseError&) {
        }
        throw;
    }
}

std::vector<Result> PostgresDatabase::RunBatch(const std::vector<Statement>& statements) {
    auto handle = pool_.Lend();
    handle->EnsureAlive();
    handle->Exec("begin");
    std::vector<Result> results;
    try {
        for (const auto& statement : statements)
            results.push_back(handle->RunOnThisConnection(statement.sql, statement.params));
        handle->Exec("commit");
    } catch (...) {
        try {
            handle->Exec("rollback");
        } catch (const DatabaseError&) {
        }
        throw;
    }
    return results;
}

void PostgresDatabase::Probe() {
    Run("select 1", {});
}

}  // namespace velmora::appserver
