// Live sessions of two servers on one PostgreSQL, and health while the database is down.
#include <gtest/gtest.h>

#include "appserver/Database.h"
#include "broker/BrokerError.h"
#include "broker/ClientDataSet.h"
#include "signin/Statements.h"
#include "tests/appserver/OperationsSupport.h"
#include "tests/appserver/PostgresCluster.h"
#include "tests/appserver/ServerFixture.h"
#include "tests/appserver/SignInSupport.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// Unlike the plain connection helper, this one signs in before returning. The caller owns the
// connection through the unique_ptr and keeps the session open for as long as it holds it.
std::unique_ptr<SocketConnection> SignedIn(int port, const std::string& user,
                                           const std::string& password) {
    auto connection = std::make_unique<SocketConnection>();
    connection->Host = "127.0.0.1";
    connection->Port = port;
    connection->ServerName = "VOdavaz.VOdavazDB";
    connection->SetConnected(true);
    SignInAs(*connection, user, password);
    return connection;
}

// The rows as "user server-port source app login-time", one a line, by user.
std::string SessionRows(appserver::Database& database) {
    // Ordering by UserName keeps the output of two servers in a fixed order. Null columns print as
    // "-".
    auto result = database.Run(
        "select UserName, Server, Source, AppCode, LoginTime from VelmoraLiveSessions "
        "order by UserName");
    std::string rows;
    for (const auto& row : result.rows) {
        // Only the text after the last ':' of the Server column is kept, which is its port:
        // "gone:1" gives "1". With no ':' at all, rfind gives npos and npos + 1 wraps to 0, so the
        // whole value is kept.
        const std::string server = row[1].value_or("-");
        rows += row[0].value_or("-") + " " + server.substr(server.rfind(':') + 1) + " " +
                row[2].value_or("-") + " " + row[3].value_or("-") + " " + row[4].value_or("-") +
                "\n";
    }
    return rows;
}

// Two servers on one database, each beating every 200 ms. The stale row inserted below must no
// longer be listed once both live sessions are.
TEST(LiveSessionsPostgres, TwoServersRecordTheirConnectionsAndEndOneOnRequest) {
    const std::string url = PostgresCluster::Shared().NewDatabase();
    SeedInstallation(url);
    const std::vector<std::string> beatFast = {"--session-heartbeat-ms", "200"};
    AppServerProcess first(url, beatFast), second(url, beatFast);
    auto database = appserver::OpenDatabase(url, 1);
    // What a server that died left: a row whose heartbeat stopped long ago.
    database->Run(
        "insert into VelmoraLiveSessions (Id, Server, UserName, Heartbeat) values "
        "('dead', 'gone:1', 'ghost', '2000-01-01 00:00:00')");

    auto bob = SignedIn(first.Port(), "bob", "secret");
    // bob's application query and login insert fill his row's AppCode and LoginTime. o'neil runs
    // no statement, so his row shows "- -".
    RunStatement(*bob, ApplicationQuery("A1"), true);
    RunStatement(*bob, LoginRowInsert(7, "bob", "记事本", "2026-02-03 09:05:07", "PC"), false);
    auto oneil = SignedIn(second.Port(), "o'neil", "pw");
    const std::string both = "bob " + std::to_string(first.Port()) +
                             " 127.0.0.1 A1 2026-02-03 09:05:07\n" + "o'neil " +
                             std::to_string(second.Port()) + " 127.0.0.1 - -\n";
    // Rows are written on the heartbeat, so the test polls for them rather than reading once.
    EXPECT_TRUE(Eventually([&] { return SessionRows(*database) == both; }, 5s))
        << SessionRows(*database);

    // An operator ends bob's connection: the server holding it closes it.
    database->Run("update VelmoraLiveSessions set EndRequested = 1 where UserName = 'bob'");
    EXPECT_TRUE(Eventually(
        [&] { return first.Log().find("ended by an operator") != std::string::npos; }, 5s))
        << first.Log();
    // The connection the operator ended refuses the next statement.
    EXPECT_THROW(RunStatement(*bob, ApplicationQuery("A1"), true), std::exception);
    const std::string oneilOnly = "o'neil " + std::to_string(second.Port()) + " 127.0.0.1 - -\n";
    EXPECT_TRUE(Eventually([&] { return SessionRows(*database) == oneilOnly; }, 5s))
        << SessionRows(*database);

    // A server that stops takes its rows with it.
    EXPECT_EQ(second.Stop(), 0);
    EXPECT_EQ(SessionRows(*database), "");
}

TEST(HealthPostgres, UnavailableWhileTheDatabaseIsStopped) {
    PostgresCluster& cluster = PostgresCluster::Shared();
    const std::string url = cluster.NewDatabase();
    SeedInstallation(url);
    AppServerProcess server(url, {"--http", "127.0.0.1:0"});
    const int http = HttpPortOf(server);
    // The probe is healthy before the cluster stops.
    EXPECT_EQ(HttpGet(http, "/healthz").status, 200);

    cluster.Stop();
    HttpReply down = HttpGet(http, "/healthz");
    EXPECT_EQ(down.status, 503) << down.body;
    // With the cluster down, health answers 503 and gives the connection failure as its reason.
    // The unavailable error counter must read exactly 1 after that single failed check.
    EXPECT_NE(down.body.find("cannot connect to the database"), std::string::npos) << down.body;
    HttpReply metrics = HttpGet(http, "/metrics");
    EXPECT_NE(
        ParsedSamples(metrics.body).find("velmora_database_errors_total{kind=\"unavailable\"} 1"),
        std::string::npos)
        << metrics.body;

    cluster.Restart();
    // After a restart, the server must become healthy again within 10 s without being restarted
    // itself.
    EXPECT_TRUE(Eventually([&] { return HttpGet(http, "/healthz").status == 200; }, 10s));
}

}  // namespace
}  // namespace velmora::testing
