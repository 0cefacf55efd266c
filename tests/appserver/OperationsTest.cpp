// What an operator on call sees of one server: its health, its metrics, the sign-in line.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "appserver/Database.h"
#include "broker/BrokerError.h"
#include "broker/ClientDataSet.h"
#include "signin/Statements.h"
#include "tests/appserver/Backend.h"
#include "tests/appserver/OperationsSupport.h"
#include "tests/appserver/ServerFixture.h"
#include "tests/appserver/SignInSupport.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// The connection is greeted but not signed in, so a test can sign in, fail to, or stay merely
// greeted.
std::unique_ptr<SocketConnection> Connect(int port) {
    auto connection = std::make_unique<SocketConnection>();
    connection->Host = "127.0.0.1";
    connection->Port = port;
    connection->ServerName = "VOdavaz.VOdavazDB";
    connection->SetConnected(true);
    return connection;
}

// Two account queries are expected, one succeeding and one failing. The stranger stays connected
// but only greeted, so each phase gauge reads 1.
TEST(OperationsTest, MetricsCountAScriptedSignInAsPrometheusReadsThem) {
    TempDir dir;
    const std::string url = NewDatabaseUrl(dir);
    SeedInstallation(url);
    AppServerProcess server(url, {"--http", "127.0.0.1:0"});
    const int http = HttpPortOf(server);

    auto bob = Connect(server.Port());
    SignInAs(*bob, "bob", "secret");
    RunStatement(*bob, ApplicationQuery("A1"), true);
    RunStatement(*bob, LoginRowInsert(7, "bob", "记事本", "2026-02-03 09:05:07", "PC"), false);
    auto stranger = Connect(server.Port());
    // A wrong password makes SignInAs raise std::runtime_error, and the stranger's connection is
    // kept open.
    EXPECT_THROW(SignInAs(*stranger, "bob", "wrong"), std::runtime_error);

    HttpReply metrics = HttpGet(http, "/metrics");
    ASSERT_EQ(metrics.status, 200) << metrics.body;
    // Samples are compared as the Python parser prints them: labels sorted, and "{}" for series
    // without labels.
    const std::string samples = ParsedSamples(metrics.body);
    for (const char* expected : {
             "velmora_sign_ins_total{outcome=\"succeeded\"} 1\n",
             "velmora_sign_ins_total{outcome=\"failed\"} 1\n",
             "velmora_sign_ins_total{outcome=\"unchecked\"} 0\n",
             "velmora_connections{phase=\"signed_in\"} 1\n",
             "velmora_connections{phase=\"greeted\"} 1\n",
             "velmora_sessions{} 1\n",
             "velmora_password_checks_waiting{} 0\n",
             "velmora_statement_duration_seconds_count{kind=\"account_query\"} 2\n",
             "velmora_statement_duration_seconds_count{kind=\"application_query\"} 1\n",
             "velmora_statement_duration_seconds_count{kind=\"login_row_insert\"} 1\n",
             "velmora_statement_duration_seconds_bucket{kind=\"login_row_insert\",le=\"+Inf\"} 1\n",
             "velmora_database_errors_total{kind=\"unavailable\"} 0\n",
         })
        EXPECT_NE(samples.find(expected), std::string::npos) << expected << "in\n" << samples;

    // The successful sign-in is one line in a fixed form, naming the server as the sessions do.
    const std::string log = server.Log();
    EXPECT_NE(log.find("signed in from 127.0.0.1 as user \"bob\" on "), std::string::npos) << log;
    EXPECT_NE(log.find("sign-in failed from 127.0.0.1 for user \"bob\""), std::string::npos);

    // Paths other than the health and metrics paths answer 404.
    EXPECT_EQ(HttpGet(http, "/nothing").status, 404);
}

TEST(OperationsTest, TheLiveSessionRowFollowsTheConnectionAndAnEndRequestClosesIt) {
    TempDir dir;
    const std::string url = NewDatabaseUrl(dir);
    SeedInstallation(url);
    AppServerProcess server(url, {"--session-heartbeat-ms", "200"});
    auto database = appserver::OpenDatabase(url, 1);
    // Every cell of every row is joined with a trailing space and "-" for null. The expected text
    // therefore also proves that there is exactly one row.
    auto row = [&] {
        auto result = database->Run(
            "select UserName, Source, AppCode, LoginTime, EndRequested from VelmoraLiveSessions");
        std::string text;
        for (const auto& cells : result.rows)
            for (const auto& cell : cells) text += cell.value_or("-") + " ";
        return text;
    };

    auto bob = Connect(server.Port());
    SignInAs(*bob, "bob", "secret");
    RunStatement(*bob, ApplicationQuery("A1"), true);
    RunStatement(*bob, LoginRowInsert(7, "bob", "记事本", "2026-02-03 09:05:07", "PC"), false);
    EXPECT_TRUE(Eventually([&] { return row() == "bob 127.0.0.1 A1 2026-02-03 09:05:07 0 "; }, 5s))
        << row();

    // The update names no user, so it asks every live session to end. The row must vanish, the
    // server must log the end, and bob's next statement must fail.
    database->Run("update VelmoraLiveSessions set EndRequested = 1");
    EXPECT_TRUE(Eventually([&] { return row().empty(); }, 5s)) << row();
    EXPECT_NE(server.Log().find("ended by an operator"), std::string::npos) << server.Log();
    EXPECT_THROW(RunStatement(*bob, ApplicationQuery("A1"), true), std::exception);
}

// Run as root, the server could read any file; it runs as an unprivileged user, as under
// systemd, so that taking the file's permissions away is a real fault.
TEST(OperationsTest, HealthTurnsUnavailableWhenTheDatabaseFileCannotBeRead) {
    TempDir dir;
    const std::string url = NewDatabaseUrl(dir);
    SeedInstallation(url);
    // The file path is the URL without its "sqlite:" prefix.
    const std::filesystem::path file = url.substr(std::string("sqlite:").size());
    uid_t runAs = 0;
    // As root, both the directory and the file are handed to "nobody" so the server, started as
    // that user, can use them. Otherwise runAs stays 0.
    if (geteuid() == 0) {
        passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        runAs = nobody->pw_uid;
        ASSERT_EQ(chown(dir.Path().c_str(), runAs, nobody->pw_gid), 0);
        ASSERT_EQ(chown(file.c_str(), runAs, nobody->pw_gid), 0);
    }
    AppServerProcess server(url, {"--http", "127.0.0.1:0"}, 0, runAs);
    const int http = HttpPortOf(server);

    HttpReply healthy = HttpGet(http, "/healthz");
    EXPECT_EQ(healthy.status, 200) << healthy.body;
    EXPECT_NE(healthy.body.find("\"status\":\"ok\""), std::string::npos) << healthy.body;

    // With every permission removed, the next probe must fail with 503. Its JSON reason must carry
    // the system's "Permission denied" text.
    ASSERT_EQ(chmod(file.c_str(), 0), 0);
    HttpReply unreadable = HttpGet(http, "/healthz");
    EXPECT_EQ(unreadable.status, 503) << unreadable.body;
    EXPECT_NE(unreadable.body.find("\"reason\":"), std::string::npos) << unreadable.body;
    EXPECT_NE(unreadable.body.find("Permission denied"), std::string::npos) << unreadable.body;

    // Restoring owner read and write makes the probe healthy again without a restart.
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    EXPECT_EQ(HttpGet(http, "/healthz").status, 200);
}

// An idle greeted connection from this machine: true when the server welcomed it.
bool Welcomed(int socket) {
    // True only when the first frame within 3 s is a Welcome. A refusal or a timeout gives false.
    SendRaw(socket, HelloFrame());
    auto reply = ReadFrame(socket, 3s);
    return reply && std::holds_alternative<wire::Welcome>(*reply);
}

// Every socket stays open in sockets, so each one counts toward the per-address limit for the
// whole test.
TEST(OperationsTest, SighupAppliesANewLimitAndKeepsTheRunningSettingsOnABadFile) {
    TempDir dir;
    const std::string url = NewDatabaseUrl(dir);
    SeedInstallation(url);
    const std::filesystem::path config = dir / "appserver.conf";
    WriteFile(config, "# test\nmax-connections-per-address = 2\n");
    AppServerProcess server(url, {"--config", config.string()});
    std::vector<int> sockets;
    auto connect = [&] {
        sockets.push_back(ConnectRaw(server.Port()));
        return Welcomed(sockets.back());
    };
    EXPECT_TRUE(connect());
    EXPECT_TRUE(connect());
    EXPECT_FALSE(connect());  // the third from one address is refused

    // threads changes too, but the log must say it needs a restart while the new limit applies at
    // once. log-level notice takes effect from this reload on.
    WriteFile(config, "max-connections-per-address = 3\nthreads = 3\nlog-level = notice\n");
    kill(server.Pid(), SIGHUP);
    EXPECT_TRUE(Eventually(
        [&] {
            return server.Log().find("SIGHUP: threads 2 -> 3 needs a restart") != std::string::npos;
        },
        5s))
        << server.Log();
    EXPECT_NE(server.Log().find("SIGHUP: max-connections-per-address 2 -> 3 applied"),
              std::string::npos);
    // The refused socket is expected no longer to count: with the limit now 3, one more is
    // welcomed and the next is refused.
    EXPECT_TRUE(connect());
    EXPECT_FALSE(connect());

    // The third line is not an option line, so the whole file is rejected. The log names file:3
    // and the limit stays 3.
    WriteFile(config, "max-connections-per-address = 9\nthreads = 3\nnot an option line\n");
    kill(server.Pid(), SIGHUP);
    EXPECT_TRUE(Eventually(
        [&] {
            return server.Log().find("configuration not applied, the running settings stay: " +
                                     config.string() + ":3") != std::string::npos;
        },
        5s))
        << server.Log();
    EXPECT_FALSE(connect());  // still 3
    // The sockets are closed before Stop, which must return exit code 0.
    for (int socket : sockets) close(socket);
    EXPECT_EQ(server.Stop(), 0);
    // Notice is the least severe level now: the info lines of the closes are left out.
    EXPECT_EQ(server.Log().find("closed after"), std::string::npos) << server.Log();
}

TEST(OperationsTest, CheckConfigAnswersForAFileWithTheLineAtFault) {
    TempDir dir;
    const std::string cert = (dir / "server.crt").string(), key = (dir / "server.key").string();
    AdminOk({"tls", "make", "--cert", cert, "--key", key});
    struct Case {
        std::string text;
        int exitCode;
        std::string says;
    };
    const Case cases[] = {
        {"db = sqlite:/x.db\nmax-connections = 10\nhttp = 127.0.0.1:9100\n", 0, "is good"},
        {"db = sqlite:/x.db\ntls-cert = " + cert + "\ntls-key = " + key + "\n", 0, "is good"},
        {"db = sqlite:/x.db\n\nmax-connections = ten\n", 1, "appserver.conf:3"},
        {"db = sqlite:/x.db\nlisten 0.0.0.0:3390\n", 1, "appserver.conf:2"},
        {"db = sqlite:/x.db\nlog-level = loud\n", 1, "appserver.conf:2"},
        {"db = sqlite:/x.db\ntls-cert = " + cert + "\ntls-key = " + cert + "\n", 1, cert},
        {"max-connections = 10\n", 1, "no database"},
    };
    const std::filesystem::path config = dir / "appserver.conf";
    // The same file is rewritten for each case, and the binary only checks it: --check-config
    // starts no server.
    for (const Case& check : cases) {
        WriteFile(config, check.text);
        ProcessResult result = RunProcess({(BinDir() / "velmora-appserver").string(),
                                           "--check-config", "--config", config.string()},
                                          "");
        EXPECT_EQ(result.exitCode, check.exitCode) << check.text << result.err;
        EXPECT_NE((result.out + result.err).find(check.says), std::string::npos)
            << check.text << result.out << result.err;
    }
}

}  // namespace
}  // namespace velmora::testing
