#pragma once

#include <sqlite3.h>

#include <map>
#include <mutex>
#include <string>

#include "appserver/ConnectionPool.h"
#include "appserver/Database.h"

namespace velmora::appserver {

// The embedded backend: one database file in WAL mode (readers never wait for the writer), one
// writer of this process at a time (the others wait their turn), a busy time-out for writers of
// other processes (velmora-admin, a second server), and a pool of connections with their
// prepared statements kept.
class SqliteDatabase : public Database {
  public:
    // Without create, a path where no file lies raises DatabaseUnavailable.
    SqliteDatabase(const std::string& path, int poolSize, bool create);
    ~SqliteDatabase() override;

    Dialect Kind() const override { return Dialect::Sqlite; }
    // Readers never wait in WAL mode; a writer may wait up to the busy time-out for another
    // process (velmora-admin, a second server) that holds the write lock.
    bool MayBlock(bool writes) const override { return writes; }
    Result Run(const std::string& sql, const std::vector<Param>& params) override;
    void RunInTransaction(const std::vector<std::string>& statements) override;
    std::vector<Result> RunBatch(const std::vector<Statement>& statements) override;
    // A file the server can no longer read or write fails here even while the pool's
    // connections still hold it open.
    void Probe() override;

  private:
    class Handle;
    std::string path_;
    std::mutex writer_;  // one writer of this process at a time
    ConnectionPool<Handle> pool_;
};

}  // namespace velmora::appserver
