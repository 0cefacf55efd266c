// velmora-admin's database commands and its one-statement client.
#include <gtest/gtest.h>

#include "appserver/Database.h"
#include "settings/Cipher.h"
#include "signin/Statements.h"
#include "tests/appserver/Backend.h"
#include "tests/appserver/ServerFixture.h"

namespace velmora::testing {
namespace {

class AdminDatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override { AdminOk({"init", "--db", url_}); }

    // Rows of our own query, each row's values joined by '|'.
    std::vector<std::string> Rows(const std::string& sql,
                                  const std::vector<appserver::Param>& params = {}) {
        std::vector<std::string> out;
        for (const auto& row : appserver::OpenDatabase(url_, 1)->Run(sql, params).rows) {
            std::string line;
            for (size_t i = 0; i < row.size(); ++i)
                line += (i ? "|" : "") + row[i].value_or("NULL");
            out.push_back(line);
        }
        return out;
    }

    ProcessResult Run(std::vector<std::string> words) {
        words.push_back("--db");
        words.push_back(url_);
        return Admin(words);
    }

    TempDir dir_;
    std::string url_ = NewDatabaseUrl(dir_);
};

TEST_F(AdminDatabaseTest, InitAgainKeepsEverything) {
    AdminOk({"app", "add", "A1", "--name", "One", "--db", url_});
    AdminOk({"init", "--db", url_});
    EXPECT_EQ(Rows("select AppCode, AppName, AppFileName, AppWorkDir from TSApps"),
              std::vector<std::string>{"A1|One||"});
}

TEST_F(AdminDatabaseTest, AccountsStoreCipherTexts) {
    AdminOk({"winuser", "add", "rdp", "--password", "Win Pw", "--db", url_});
    AdminOk({"user", "add", "bob", "--password", "secret", "--win-user", "rdp", "--db", url_});
    EXPECT_EQ(Rows("select UserName, Password, WinUserName from TSUsers"),
              std::vector<std::string>{"bob|" + EncryptText("secret") + "|rdp"});
    EXPECT_EQ(DecryptText(Rows("select Password from TSWinUsers")[0]), "Win Pw");

    ProcessResult again = Run({"user", "add", "bob", "--password", "x", "--win-user", "rdp"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.err, "velmora-admin user: user 'bob' exists\n");
    EXPECT_EQ(Run({"winuser", "add", "rdp", "--password", "x"}).exitCode, 1);

    AdminOk({"user", "passwd", "bob", "--password", "new'one", "--db", url_});
    EXPECT_EQ(Rows("select Password from TSUsers where UserName = $1", {"bob"}),
              std::vector<std::string>{EncryptText("new'one")});
    EXPECT_EQ(Run({"user", "passwd", "eve", "--password", "x"}).exitCode, 1);

    AdminOk({"app", "add", "A1", "--name", "One", "--db", url_});
    AdminOk({"grant", "bob", "A1", "--db", url_});
    AdminOk({"user", "remove", "bob", "--db", url_});
    EXPECT_TRUE(Rows("select UserName from TSUsers").empty());
    EXPECT_TRUE(Rows("select UserName from TSUserApps").empty());
    EXPECT_EQ(Run({"user", "remove", "bob"}).exitCode, 1);
}

TEST_F(AdminDatabaseTest, GrantsAndRevokes) {
    AdminOk({"winuser", "add", "rdp", "--password", "w", "--db", url_});
    AdminOk({"user", "add", "bob", "--password", "p", "--win-user", "rdp", "--db", url_});
    AdminOk(
        {"app", "add", "A1", "--name", "One", "--file", "one.exe", "--dir", "C:\\", "--db", url_});
    EXPECT_EQ(Run({"app", "add", "A1", "--name", "Again"}).exitCode, 1);

    EXPECT_EQ(Run({"grant", "bob", "NOPE"}).err, "velmora-admin grant: no application 'NOPE'\n");
    EXPECT_EQ(Run({"grant", "eve", "A1"}).err, "velmora-admin grant: no user 'eve'\n");
    EXPECT_EQ(Run({"grant", "bob", "A1", "--default", "x"}).exitCode, 2);
    AdminOk({"grant", "bob", "A1", "--db", url_});
    AdminOk({"grant", "bob", "A1", "--default", "3", "--db", url_});
    EXPECT_EQ(Rows("select UserName, AppCode, IsDefault from TSUserApps"),
              std::vector<std::string>{"bob|A1|3"});
    AdminOk({"revoke", "bob", "A1", "--db", url_});
    EXPECT_TRUE(Rows("select UserName from TSUserApps").empty());
    EXPECT_EQ(Run({"revoke", "bob", "A1"}).exitCode, 1);
}

TEST_F(AdminDatabaseTest, LogListIsTabSeparatedAndFilters) {
    auto database = appserver::OpenDatabase(url_, 1);
    const char* insert =
        "insert into TSLog (UserId, UserName, AppName, LoginTime, ComputerName, LogoutTime) "
        "values ($1, $2, $3, $4, $5, $6)";
    database->Run(insert,
                  {int64_t{0}, "bob", "记事本", "2026-02-03 09:05:07", "PC", std::monostate{}});
    database->Run(insert,
                  {int64_t{5}, "amy", "D", "2026-01-01 00:00:00", "PC2", "2026-01-01 01:00:00"});
    EXPECT_EQ(Run({"log", "list"}).out,
              "5\tamy\tD\t2026-01-01 00:00:00\tPC2\t2026-01-01 01:00:00\n"
              "0\tbob\t记事本\t2026-02-03 09:05:07\tPC\t\n");
    EXPECT_EQ(Run({"log", "list", "--user", "bob"}).out,
              "0\tbob\t记事本\t2026-02-03 09:05:07\tPC\t\n");
}

TEST_F(AdminDatabaseTest, RefusesBadCommandLines) {
    EXPECT_EQ(Admin({"init"}).exitCode, 2);
    EXPECT_EQ(Admin({"user", "add", "bob", "--db", url_}).exitCode, 2);  // no --password
    EXPECT_EQ(Admin({"init", "--db", "mysql://x"}).exitCode, 1);
    EXPECT_EQ(Admin({"sql", "select 1"}).exitCode, 2);
}

// A mistyped SQLite path must not become an empty database that refuses every sign-in: only
// init creates the file; the server and the other commands refuse to start without it.
TEST(SqliteFile, OnlyInitCreatesIt) {
    TempDir dir;
    const auto file = dir / "typo.db";
    const std::string url = "sqlite:" + file.string();
    ProcessResult server = RunProcess(
        {(BinDir() / "velmora-appserver").string(), "--listen", "127.0.0.1:0", "--db", url});
    EXPECT_EQ(server.exitCode, 1);
    EXPECT_NE(server.err.find("no database at " + file.string()), std::string::npos) << server.err;
    ProcessResult add = Admin({"winuser", "add", "rdp", "--password", "pw", "--db", url});
    EXPECT_NE(add.exitCode, 0);
    EXPECT_NE(add.err.find("no database at"), std::string::npos) << add.err;
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(Admin({"init", "--db", url}).exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(AdminDatabaseTest, SqlSendsOneStatementThroughTheBroker) {
    AdminOk({"app", "add", "A1", "--name", "One", "--file", "one.exe", "--db", url_});
    AppServerProcess server(url_);
    auto sql = [&](const std::string& statement) {
        return Admin({"sql", "--server", server.Address(), statement});
    };
    ProcessResult query = sql(ApplicationQuery("A1"));
    EXPECT_EQ(query.exitCode, 0) << query.err;
    EXPECT_EQ(query.out, "AppCode\tAppName\tAppFileName\tAppWorkDir\nA1\tOne\tone.exe\t\n");
    EXPECT_EQ(sql(ApplicationQuery("B")).out, "AppCode\tAppName\tAppFileName\tAppWorkDir\n");

    ProcessResult insert = sql(LoginRowInsert(3, "bob", "One", "2026-02-03 09:05:07", "PC"));
    EXPECT_EQ(insert.out, "1 rows affected\n");
    EXPECT_EQ(sql(LogoutUpdate("2026-02-03 10:00:00", 3, "2026-02-03 09:05:07", "PC")).out,
              "1 rows affected\n");

    ProcessResult refused = sql("select * from TSApps where AppCode='A1' or 1=1");
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "velmora-admin sql: statement not allowed\n");
    EXPECT_NE(Admin({"sql", "--server", "127.0.0.1:" + std::to_string(FreeLoopbackPort()),
                     ApplicationQuery("A1")})
                  .exitCode,
              0);
}

}  // namespace
}  // namespace velmora::testing
