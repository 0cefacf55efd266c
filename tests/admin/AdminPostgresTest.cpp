// velmora-admin ping against a server whose PostgreSQL stops: the server still greets, but the
// check must fail, since every sign-in would.
#include <gtest/gtest.h>

#include "tests/admin/AdminRunner.h"
#include "tests/appserver/PostgresCluster.h"
#include "tests/appserver/ServerFixture.h"

namespace velmora::testing {
namespace {

TEST(AdminPostgres, PingFailsWhileTheServerCannotReachItsDatabase) {
    PostgresCluster& cluster = PostgresCluster::Shared();
    std::string url = cluster.NewDatabase();
    SeedInstallation(url);
    AppServerProcess server(url);
    ProcessResult up = Admin({"ping", "--server", server.Address()});
    EXPECT_EQ(up.exitCode, 0) << up.err;

    cluster.Stop();
    ProcessResult down = Admin({"ping", "--server", server.Address()});
    cluster.Restart();
    EXPECT_EQ(down.exitCode, 1);
    EXPECT_EQ(down.out, "");
    EXPECT_NE(down.err.find("the server answers"), std::string::npos) << down.err;
    EXPECT_NE(down.err.find("but not its database: database unavailable"), std::string::npos)
        << down.err;

    ProcessResult again = Admin({"ping", "--server", server.Address()});
    EXPECT_EQ(again.exitCode, 0) << again.err;
}

}  // namespace
}  // namespace velmora::testing
