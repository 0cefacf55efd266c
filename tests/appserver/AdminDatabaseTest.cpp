// velmora-admin's database commands and its one-statement client.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "appserver/Database.h"
#include "appserver/PasswordHash.h"
#include "settings/Cipher.h"
#include "signin/Statements.h"
#include "tests/appserver/Backend.h"
#include "tests/appserver/ServerFixture.h"

namespace velmora::testing {
namespace {

// Each test gets its own temporary directory and a fresh database URL inside it, and SetUp runs
// init on that URL before the test body. Rows reads results back over a separate connection, while
// Run drives the velmora-admin binary against the same database.
class AdminDatabaseTest : public ::testing::Test {
  protected:
    // Every test body assumes the tables already exist, because both the admin commands and the
    // direct queries in Rows run against them.
    void SetUp() override { AdminOk({"init", "--db", url_}); }

    // Rows of our own query, each row's values joined by '|'.
    std::vector<std::string> Rows(const std::string& sql,
                                  const std::vector<appserver::Param>& params = {}) {
        // Opens a new one-connection database for each call, so each read sees what the separate
        // velmora-admin process has already written.
        std::vector<std::string> out;
        // A NULL cell becomes the text "NULL", which keeps it apart from an empty string. For
        // example, the row ("A1", "One", "", "") becomes "A1|One||".
        for (const auto& row : appserver::OpenDatabase(url_, 1)->Run(sql, params).rows) {
            std::string line;
            for (size_t i = 0; i < row.size(); ++i)
                line += (i ? "|" : "") + row[i].value_or("NULL");
            out.push_back(line);
        }
        return out;
    }

    // The words are taken by value, so appending "--db URL" leaves the caller's list unchanged.
    // Callers then inspect the exit code, stdout and stderr themselves instead of requiring
    // success.
    ProcessResult Run(std::vector<std::string> words) {
        words.push_back("--db");
        words.push_back(url_);
        return Admin(words);
    }

    // This must be declared before url_: members are initialised in declaration order, and url_'s
    // initialiser builds its URL inside this directory.
    TempDir dir_;
    std::string url_ = NewDatabaseUrl(dir_);
};

// A second init on a populated database leaves the application row in place. The empty fields show
// that the unset file and folder columns come back as empty strings, not NULL.
TEST_F(AdminDatabaseTest, InitAgainKeepsEverything) {
    AdminOk({"app", "add", "A1", "--name", "One", "--db", url_});
    AdminOk({"init", "--db", url_});
    EXPECT_EQ(Rows("select AppCode, AppName, AppFileName, AppWorkDir from TSApps"),
              std::vector<std::string>{"A1|One||"});
}

TEST_F(AdminDatabaseTest, SignInPasswordsAreHashesWindowsPasswordsCipherTexts) {
    AdminOk({"winuser", "add", "rdp", "--password", "Win Pw", "--db", url_});
    AdminOk({"user", "add", "bob", "--password", "secret", "--win-user", "rdp", "--db", url_});
    EXPECT_EQ(Rows("select UserName, WinUserName from TSUsers"),
              std::vector<std::string>{"bob|rdp"});
    // The test has only one user at this point, so the first row is bob's.
    const std::string stored = Rows("select Password from TSUsers")[0];
    // The stored value verifies against the cipher text the client would send, yet it does not
    // contain that cipher text, so what is stored is not the cipher text itself.
    EXPECT_TRUE(appserver::VerifySignInPassword(stored, EncryptText("secret"))) << stored;
    EXPECT_EQ(stored.find(EncryptText("secret")), std::string::npos);
    // Windows passwords are kept reversibly: decrypting the stored text gives back the password
    // exactly as typed, including its space.
    EXPECT_EQ(DecryptText(Rows("select Password from TSWinUsers")[0]), "Win Pw");

    // A duplicate user is refused with exit code 1 and exactly one error line. Exit code 1 marks
    // refusals caused by the database's contents, while 2 marks malformed command lines.
    ProcessResult again = Run({"user", "add", "bob", "--password", "x", "--win-user", "rdp"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.err, "velmora-admin user: user 'bob' exists\n");
    EXPECT_EQ(Run({"winuser", "add", "rdp", "--password", "x"}).exitCode, 1);

    // The single quote in the new password must survive storage. After passwd, only the new
    // password verifies and the old one does not.
    AdminOk({"user", "passwd", "bob", "--password", "new'one", "--db", url_});
    const std::string changed =
        Rows("select Password from TSUsers where UserName = $1", {"bob"})[0];
    EXPECT_TRUE(appserver::VerifySignInPassword(changed, EncryptText("new'one")));
    EXPECT_FALSE(appserver::VerifySignInPassword(changed, EncryptText("secret")));
    EXPECT_EQ(Run({"user", "passwd", "eve", "--password", "x"}).exitCode, 1);

    AdminOk({"app", "add", "A1", "--name", "One", "--db", url_});
    AdminOk({"grant", "bob", "A1", "--db", url_});
    // Removing a user who still holds a grant also removes the grant's TSUserApps row. The later
    // remove of the same name then fails with exit code 1.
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
    // A non-numeric --default is a command-line error (2), not a database refusal (1).
    EXPECT_EQ(Run({"grant", "bob", "A1", "--default", "x"}).exitCode, 2);
    AdminOk({"grant", "bob", "A1", "--db", url_});
    // Granting an existing pair again with --default updates that row instead of adding a second
    // one, so exactly one row remains, with IsDefault 3.
    AdminOk({"grant", "bob", "A1", "--default", "3", "--db", url_});
    EXPECT_EQ(Rows("select UserName, AppCode, IsDefault from TSUserApps"),
              std::vector<std::string>{"bob|A1|3"});
    AdminOk({"revoke", "bob", "A1", "--db", url_});
    EXPECT_TRUE(Rows("select UserName from TSUserApps").empty());
    // Revoking a grant that no longer exists is refused.
    EXPECT_EQ(Run({"revoke", "bob", "A1"}).exitCode, 1);
}

TEST_F(AdminDatabaseTest, LogListIsTabSeparatedAndFilters) {
    auto database = appserver::OpenDatabase(url_, 1);
    const char* insert =
        "insert into TSLog (UserId, UserName, AppName, LoginTime, ComputerName, LogoutTime) "
        "values ($1, $2, $3, $4, $5, $6)";
    // std::monostate binds NULL for LogoutTime, which list prints as an empty last field.
    database->Run(insert,
                  {int64_t{0}, "bob", "记事本", "2026-02-03 09:05:07", "PC", std::monostate{}});
    database->Run(insert,
                  {int64_t{5}, "amy", "D", "2026-01-01 00:00:00", "PC2", "2026-01-01 01:00:00"});
    // One tab-separated line per session. With these two rows, the earlier login (amy) is listed
    // first even though it was inserted second, and the non-ASCII application name passes through
    // unchanged.
    EXPECT_EQ(Run({"log", "list"}).out,
              "5\tamy\tD\t2026-01-01 00:00:00\tPC2\t2026-01-01 01:00:00\n"
              "0\tbob\t记事本\t2026-02-03 09:05:07\tPC\t\n");
    EXPECT_EQ(Run({"log", "list", "--user", "bob"}).out,
              "0\tbob\t记事本\t2026-02-03 09:05:07\tPC\t\n");
}

TEST_F(AdminDatabaseTest, RefusesBadCommandLines) {
    // init without any --db is a usage error. The unset-environment case is covered in
    // AdminOperatorTest.
    EXPECT_EQ(Admin({"init"}).exitCode, 2);
    AdminOk({"winuser", "add", "rdp", "--password", "w", "--db", url_});
    // No password and no terminal to ask on.
    EXPECT_EQ(Admin({"user", "add", "bob", "--win-user", "rdp", "--db", url_}).exitCode, 2);
    // A URL whose scheme is not accepted fails with 1, not 2.
    EXPECT_EQ(Admin({"init", "--db", "mysql://x"}).exitCode, 1);
    // sql without --server is a usage error.
    EXPECT_EQ(Admin({"sql", "select 1"}).exitCode, 2);
}

// A mistyped SQLite path must not become an empty database that refuses every sign-in: only
// init creates the file; the server and the other commands refuse to start without it.
TEST(SqliteFile, OnlyInitCreatesIt) {
    TempDir dir;
    const auto file = dir / "typo.db";
    const std::string url = "sqlite:" + file.string();
    // The server is expected to exit with 1 on its own instead of listening, so RunProcess
    // returns.
    ProcessResult server = RunProcess(
        {(BinDir() / "velmora-appserver").string(), "--listen", "127.0.0.1:0", "--db", url});
    EXPECT_EQ(server.exitCode, 1);
    EXPECT_NE(server.err.find("no database at " + file.string()), std::string::npos) << server.err;
    ProcessResult add = Admin({"winuser", "add", "rdp", "--password", "pw", "--db", url});
    EXPECT_NE(add.exitCode, 0);
    EXPECT_NE(add.err.find("no database at"), std::string::npos) << add.err;
    // Checked after both refusals, which proves that neither the server nor winuser add created
    // the file.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(Admin({"init", "--db", url}).exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(file));
}

// An operator checks a server by signing in first: the statements of one sql command share one
// connection, and a connection that has not signed in runs nothing else.
TEST_F(AdminDatabaseTest, SqlSignsInAndRunsStatementsThroughTheBroker) {
    AdminOk({"winuser", "add", "rdp", "--password", "w", "--db", url_});
    AdminOk({"user", "add", "bob", "--password", "secret", "--win-user", "rdp", "--db", url_});
    AdminOk({"app", "add", "A1", "--name", "One", "--file", "one.exe", "--db", url_});
    AdminOk({"grant", "bob", "A1", "--db", url_});
    // Starts a server on this database; Address gives the host:port that the sql command connects
    // to.
    AppServerProcess server(url_);
    // The sign-in statement carries the cipher text of the password, as a client would send it.
    const std::string signIn = AccountQuery("bob", EncryptText("secret"));
    // Each call is one velmora-admin process, so every statement passed in one call runs on that
    // process's single connection, in the order given.
    auto sql = [&](const std::vector<std::string>& statements) {
        std::vector<std::string> words = {"sql", "--server", server.Address()};
        words.insert(words.end(), statements.begin(), statements.end());
        return Admin(words);
    };
    const std::string appRows = "AppCode\tAppName\tAppFileName\tAppWorkDir\nA1\tOne\tone.exe\t\n";
    ProcessResult query = sql({signIn, ApplicationQuery("A1")});
    EXPECT_EQ(query.exitCode, 0) << query.err;
    // This guards the substr below: if out were shorter, the size_t subtraction would wrap around
    // and substr would throw.
    ASSERT_GE(query.out.size(), appRows.size()) << query.out;
    // Only the tail is compared, because the sign-in statement's own output comes first.
    EXPECT_EQ(query.out.substr(query.out.size() - appRows.size()), appRows) << query.out;

    ProcessResult logged =
        sql({signIn, LoginRowInsert(3, "bob", "One", "2026-02-03 09:05:07", "PC"),
             LogoutUpdate("2026-02-03 10:00:00", 3, "2026-02-03 09:05:07", "PC")});
    EXPECT_EQ(logged.exitCode, 0) << logged.err;
    // The insert and the update each report one affected row, and their outputs are separated by
    // an empty line.
    EXPECT_NE(logged.out.find("1 rows affected\n\n1 rows affected\n"), std::string::npos)
        << logged.out;
    // The update found the row the insert had just made, matched by user id, login time and
    // computer, so only LogoutTime changed.
    EXPECT_EQ(Rows("select UserId, UserName, LogoutTime from TSLog"),
              std::vector<std::string>{"3|bob|2026-02-03 10:00:00"});

    // Without a sign-in first, even the application query that succeeded above is refused, as is
    // the same query with "or 1=1" appended. Both fail with 1, print nothing, and give the same
    // error line.
    for (const std::string& statement :
         {ApplicationQuery("A1"), std::string("select * from TSApps where AppCode='A1' or 1=1")}) {
        ProcessResult refused = sql({statement});
        EXPECT_EQ(refused.exitCode, 1) << statement;
        EXPECT_EQ(refused.out, "") << statement;
        EXPECT_EQ(refused.err, "velmora-admin sql: statement not allowed\n") << statement;
    }
    // The free loopback port has no listener, so the command must fail whatever statement it
    // carries.
    EXPECT_NE(Admin({"sql", "--server", "127.0.0.1:" + std::to_string(FreeLoopbackPort()),
                     ApplicationQuery("A1")})
                  .exitCode,
              0);
}

// The password prompt on a real terminal: asked twice, never echoed.
class PasswordPromptTest : public AdminDatabaseTest {
  protected:
    // The outcome of one run on a pseudo-terminal, gathered by OnTerminal.
    struct Dialogue {
        // Stays -1 until waitpid has collected the child's status.
        int exitCode = -1;
        std::string transcript;       // everything the terminal showed
        bool echoAfterwards = false;  // the terminal's echo once the program had ended
    };

    // Runs the command on a new pseudo-terminal and types each answer after each prompt.
    Dialogue OnTerminal(std::vector<std::string> words, const std::vector<std::string>& answers) {
        // The binary's path becomes argv[0], and the database option is added as a single
        // "--db=URL" word at the end.
        words.insert(words.begin(), (BinDir() / "velmora-admin").string());
        words.push_back("--db=" + url_);
        // argv points into the strings held by words, so words must stay alive until execv. The
        // final null pointer is required by execv.
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        int terminal = -1;
        // forkpty gives the child a new pseudo-terminal as its controlling terminal and standard
        // streams, while the parent gets the master side in terminal.
        pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
        if (pid == 0) {
            execv(argv[0], argv.data());
            // Reached only if execv fails. _exit skips the test process's exit handlers and
            // buffered output, which the forked child shares.
            _exit(127);
        }
        Dialogue dialogue;
        size_t answered = 0;
        // The 20-second limit keeps a prompt that never appears from hanging the test.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd wait{terminal, POLLIN, 0};
            // A 100 ms poll timeout, or an error, just loops back to check the deadline.
            if (poll(&wait, 1, 100) <= 0) continue;
            char buffer[512];
            ssize_t n = read(terminal, buffer, sizeof buffer);
            if (n <= 0) break;  // EIO once the program has ended
            dialogue.transcript.append(buffer, static_cast<size_t>(n));
            // The whole transcript is re-counted after every read, so a prompt split across two
            // reads is counted once it is complete. For example, "New password for user eve: " and
            // "Again, password for user eve: " count as 2 prompts.
            size_t prompts = 0;
            for (size_t at = 0;
                 (at = dialogue.transcript.find("password for", at)) != std::string::npos; ++at)
                ++prompts;
            // Each answer goes only after its prompt is on the screen (echo is off by then).
            while (answered < answers.size() && answered < prompts) {
                std::string line = answers[answered++] + "\n";
                EXPECT_EQ(write(terminal, line.data(), line.size()), ssize_t(line.size()));
            }
        }
        // The echo flag is read through the master descriptor before it is closed, so it reflects
        // how the program left the terminal.
        termios settings{};
        tcgetattr(terminal, &settings);
        dialogue.echoAfterwards = (settings.c_lflag & ECHO) != 0;
        close(terminal);
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by a signal is reported as 128 plus the signal number, so SIGINT (2)
        // gives 130.
        dialogue.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return dialogue;
    }
};

TEST_F(PasswordPromptTest, AsksTwiceWithoutEcho) {
    AdminOk({"winuser", "add", "rdp", "--password", "w", "--db", url_});
    Dialogue added =
        OnTerminal({"user", "add", "eve", "--win-user", "rdp"}, {"Pa55 word", "Pa55 word"});
    EXPECT_EQ(added.exitCode, 0) << added.transcript;
    EXPECT_NE(added.transcript.find("New password for user eve: "), std::string::npos)
        << added.transcript;
    EXPECT_NE(added.transcript.find("Again, password for user eve: "), std::string::npos);
    // Neither the whole password nor any part of it appears in what the terminal showed.
    EXPECT_EQ(added.transcript.find("Pa55"), std::string::npos) << "the password was echoed";
    EXPECT_TRUE(appserver::VerifySignInPassword(
        Rows("select Password from TSUsers where UserName = $1", {"eve"})[0],
        EncryptText("Pa55 word")));

    // After a normal exit, the terminal has its echo back.
    EXPECT_TRUE(added.echoAfterwards);

    // Ctrl-C at the prompt ends the program and gives the terminal its echo back.
    Dialogue interrupted = OnTerminal({"winuser", "passwd", "rdp"}, {"\x03"});
    EXPECT_EQ(interrupted.exitCode, 128 + SIGINT) << interrupted.transcript;
    EXPECT_TRUE(interrupted.echoAfterwards);

    Dialogue differing = OnTerminal({"winuser", "passwd", "rdp"}, {"one", "two"});
    // Mismatched answers are a usage error (2). The Windows password keeps the "w" set at the
    // start of the test.
    EXPECT_EQ(differing.exitCode, 2) << differing.transcript;
    EXPECT_NE(differing.transcript.find("the two passwords differ"), std::string::npos);
    EXPECT_EQ(DecryptText(Rows("select Password from TSWinUsers")[0]), "w");
}

TEST_F(AdminDatabaseTest, PingAnswersWhetherTheServerGreets) {
    AppServerProcess server(url_);
    ProcessResult answered = Admin({"ping", "--server=" + server.Address()});
    EXPECT_EQ(answered.exitCode, 0) << answered.err;
    // rfind with position 0 only tests whether the output starts with the address followed by "
    // answered in ".
    EXPECT_EQ(answered.out.rfind(server.Address() + " answered in ", 0), 0u) << answered.out;

    const std::string silent = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    // --timeout-ms bounds the attempt on a port where nothing listens.
    ProcessResult refused = Admin({"ping", "--server", silent, "--timeout-ms", "2000"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err.rfind("velmora-admin ping: " + silent + ": Unable to connect", 0), 0u)
        << refused.err;

    // A missing port, port 0, a non-numeric port and an empty host are all usage errors.
    for (const std::string bad : {"127.0.0.1", "127.0.0.1:0", "127.0.0.1:x", ":3390"})
        EXPECT_EQ(Admin({"ping", "--server", bad}).exitCode, 2) << bad;
}

// With a pin, ping speaks TLS and counts only the server that holds the pinned key as an answer.
TEST_F(AdminDatabaseTest, PingOverTlsChecksThePin) {
    const std::string certificate = (dir_ / "server.crt").string(),
                      key = (dir_ / "server.key").string(), other = (dir_ / "other.crt").string();
    ProcessResult made = Admin({"tls", "make", "--cert", certificate, "--key", key});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    AdminOk({"tls", "make", "--cert", other, "--key", (dir_ / "other.key").string()});
    // tls pin prints the pin followed by one newline character, which the substr calls below
    // remove.
    const std::string pin = Admin({"tls", "pin", certificate}).out;
    const std::string otherPin = Admin({"tls", "pin", other}).out;
    AppServerProcess server(url_, {"--tls-cert", certificate, "--tls-key", key});
    auto ping = [&](std::vector<std::string> extra) {
        extra.insert(extra.begin(), {"ping", "--server", server.Address(), "--timeout-ms=3000"});
        return Admin(extra);
    };
    // The pin is passed as "--tls-pin VALUE" here and as "--tls-pin=VALUE" in the next call,
    // covering both option forms.
    ProcessResult pinned = ping({"--tls-pin", pin.substr(0, pin.size() - 1)});
    EXPECT_EQ(pinned.exitCode, 0) << pinned.err;
    ProcessResult wrongKey = ping({"--tls-pin=" + otherPin.substr(0, otherPin.size() - 1)});
    EXPECT_EQ(wrongKey.exitCode, 1);
    EXPECT_NE(wrongKey.err.find("does not match the pinned key"), std::string::npos)
        << wrongKey.err;
    // Without a pin, ping does not use TLS, and the TLS-only server gives no answer it accepts.
    EXPECT_EQ(ping({}).exitCode, 1);  // the server takes TLS only
    // A pin that cannot be parsed is a usage error (2), not a failed ping (1).
    EXPECT_EQ(ping({"--tls-pin", "sha256/nonsense"}).exitCode, 2);
}

}  // namespace
}  // namespace velmora::testing
