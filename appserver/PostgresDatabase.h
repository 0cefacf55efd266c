#pragma once

#include <chrono>
#include <string>

#include "appserver/ConnectionPool.h"
#include "appserver/Database.h"

namespace velmora::appserver {

// The multi-node backend over libpq: a small pool of connections, each with its prepared
// statements. A connection that the server dropped (a restart, a crash) is found before it is
// used and opened again, so only statements that run while the database is really down fail.
// Each statement has a time-out: the database cancels a slow one itself (statement_timeout),
// and one that gets no answer at all (a frozen server, a cut network) fails on our side and
// its connection is dropped.
class PostgresDatabase : public Database {
  public:
    PostgresDatabase(const std::string& url, int poolSize,
                     std::chrono::milliseconds statementTimeout);
    ~PostgresDatabase() override;

    Dialect Kind() const override { return Dialect::Postgres; }
    bool MayBlock(bool) const override { return true; }
    Result Run(const std::string& sql, const std::vector<Param>& params) override;
    void RunInTransaction(const std::vector<std::string>& statements) override;
    std::vector<Result> RunBatch(const std::vector<Statement>& statements) override;
    void Probe() override;

  private:
    class Handle;
    std::string url_;
    ConnectionPool<Handle> pool_;
};

}  // namespace velmora::appserver
