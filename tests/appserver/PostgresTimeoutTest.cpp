// A PostgreSQL that is slow, or that stops answering, cannot hold a statement past its time-out.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "appserver/Database.h"
#include "broker/BrokerError.h"
#include "broker/ClientDataSet.h"
#include "settings/Cipher.h"
#include "signin/Statements.h"
#include "tests/appserver/PostgresCluster.h"
#include "tests/appserver/ServerFixture.h"

namespace velmora::testing {
namespace {

using Clock = std::chrono::steady_clock;

TEST(PostgresTimeout, ALockedOrFrozenDatabaseAnswersWithinTheTimeout) {
    PostgresCluster& cluster = PostgresCluster::Shared();
    const std::string url = cluster.NewDatabase();
    SeedInstallation(url);
    AppServerProcess server(url, {"--db-pool", "1", "--statement-timeout", "1"});
    SocketConnection connection;
    connection.Host = "127.0.0.1";
    connection.Port = server.Port();
    connection.ServerName = "VOdavaz.VOdavazDB";
    connection.SetConnected(true);
    ClientDataSet dataSet("ClientDataSet1");
    dataSet.RemoteServer = &connection;
    dataSet.ProviderName = "DataSetProvider1";
    auto run = [&](const std::string& statement, bool query) {
        dataSet.Close();
        dataSet.CommandText = statement;
        query ? dataSet.Open() : dataSet.Execute();
    };
    // The failure's text and how long it took to come.
    auto failure = [&](const std::string& statement, bool query) {
        auto started = Clock::now();
        std::string text = "(succeeded)";
        try {
            run(statement, query);
        } catch (const ServerError& error) {
            text = error.what();
        }
        return std::make_pair(text, std::chrono::duration<double>(Clock::now() - started).count());
    };
    run(AccountQuery("bob", EncryptText("secret")), true);
    const std::string insert = LoginRowInsert(1, "bob", "记事本", "2026-02-03 09:05:07", "PC");

    // Another session's lock: the database itself cancels the statement.
    auto holder = appserver::OpenDatabase(url, 1);
    holder->Run("begin");
    holder->Run("lock table TSLog in access exclusive mode");
    auto [locked, lockedSeconds] = failure(insert, false);
    EXPECT_EQ(locked, "database error");
    EXPECT_LT(lockedSeconds, 3.0);
    holder->Run("rollback");

    // The server's own database process stops answering: the server gives up on it.
    auto backends = holder->Run(
        "select pid from pg_stat_activity where datname = current_database() "
        "and pid <> pg_backend_pid() and backend_type = 'client backend'");
    ASSERT_FALSE(backends.rows.empty());
    for (auto& row : backends.rows) kill(std::stoi(*row[0]), SIGSTOP);
    auto [frozen, frozenSeconds] = failure(ApplicationQuery("A1"), true);
    for (auto& row : backends.rows) kill(std::stoi(*row[0]), SIGCONT);
    EXPECT_EQ(frozen, "database unavailable");
    EXPECT_LT(frozenSeconds, 4.0);

    // A fresh database connection serves the next statement.
    run(ApplicationQuery("A1"), true);
    EXPECT_EQ(dataSet.FieldByName("AppName"), "记事本");
    run(insert, false);
    EXPECT_EQ(dataSet.RowsAffected(), 1u);
}

}  // namespace
}  // namespace velmora::testing
