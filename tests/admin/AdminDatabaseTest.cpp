// velmora-admin's database commands and its one-statement client.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "appserver/Database.h"
#include "appserver/PasswordHash.h"
#include "appserver/Server.h"
#include "broker/BrokerError.h"
#include "broker/ClientDataSet.h"
#include "settings/Cipher.h"
#include "signin/Statements.h"
#include "tests/admin/AdminFixture.h"
#include "tests/appserver/ServerFixture.h"
#include "tests/appserver/SignInSupport.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Adds Rows, which reads through a fresh one-connection handle to the fixture's database, so each
// query sees what the separate velmora-admin processes have already committed.
class AdminDatabaseTest : public AdminDatabaseFixture {
  protected:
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
};

TEST_F(AdminDatabaseTest, InitAgainKeepsEverything) {
    // The app row exists before the second init, so the check shows that init over an existing
    // database leaves its rows in place.
    Ok({"app", "add", "A1", "--name", "One"});
    Ok({"init"});
    // The two trailing empty fields show the file name and work dir were stored as empty strings:
    // a NULL there would have printed "NULL".
    EXPECT_EQ(Rows("select AppCode, AppName, AppFileName, AppWorkDir from TSApps"),
              std::vector<std::string>{"A1|One||"});
}

// A URL of no known kind is refused before anything is written.
TEST_F(AdminDatabaseTest, RefusesAnUnknownKindOfDatabase) {
    // Exit code 1 with some text on stderr is all that is pinned here; the exact message is left
    // free.
    ProcessResult result = Admin({"init", "--db", "mysql://x"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err, "");
}

// A mistyped SQLite path must not become an empty database that refuses every sign-in: only
// init creates the file; the server and the other commands refuse to start without it.
TEST(SqliteFile, OnlyInitCreatesIt) {
    TempDir dir;
    const auto file = dir / "typo.db";
    const std::string url = "sqlite:" + file.string();
    // The server is given port 0 and the missing file; RunProcess returns its exit code, which it
    // has here because the server stops at once on finding no database.
    ProcessResult server = RunProcess(
        {(BinDir() / "velmora-appserver").string(), "--listen", "127.0.0.1:0", "--db", url});
    EXPECT_EQ(server.exitCode, 1);
    EXPECT_NE(server.err.find("no database at " + file.string()), std::string::npos) << server.err;
    // Admin, not Run, so the command sees only the typo URL and not the fixture's url_.
    ProcessResult add = Admin({"winuser", "add", "rdp", "--password", "pw", "--db", url});
    EXPECT_NE(add.exitCode, 0);
    EXPECT_NE(add.err.find("no database at"), std::string::npos) << add.err;
    // Checked after both refusals, so neither the server nor the winuser command created the file
    // as a side effect.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(Admin({"init", "--db", url}).exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(file));
}

// An operator checks a server by signing in first: the statements of one sql command share one
// connection, and a connection that has not signed in runs nothing else.
TEST_F(AdminDatabaseTest, SqlSignsInAndRunsStatementsThroughTheBroker) {
    // AdminOk with an explicit --db, as Run's appended --db would not be wanted for the later sql
    // commands that talk to the server instead.
    AdminOk({"winuser", "add", "rdp", "--password", "w", "--db", url_});
    AdminOk({"user", "add", "bob", "--password", "secret", "--win-user", "rdp", "--db", url_});
    AdminOk({"app", "add", "A1", "--name", "One", "--file", "one.exe", "--db", url_});
    AdminOk({"grant", "bob", "A1", "--db", url_});
    AppServerProcess server(url_);
    // The sign-in statement carries the password's cipher text, the form the client sends, not the
    // plain password.
    const std::string signIn = AccountQuery("bob", EncryptText("secret"));
    // Each call starts a new velmora-admin process, and so a new connection; statements given to
    // one call share that connection, which is what lets the sign-in cover the ones after it.
    auto sql = [&](const std::vector<std::string>& statements) {
        std::vector<std::string> words = {"sql", "--server", server.Address()};
        words.insert(words.end(), statements.begin(), statements.end());
        return Admin(words);
    };
    // Tab-separated header and row; the empty work dir leaves a tab right before the newline.
    const std::string appRows = "AppCode\tAppName\tAppFileName\tAppWorkDir\nA1\tOne\tone.exe\t\n";
    ProcessResult query = sql({signIn, ApplicationQuery("A1")});
    EXPECT_EQ(query.exitCode, 0) << query.err;
    // ASSERT first, so the substr below never starts past the end and throws; only the tail is
    // compared because the sign-in statement prints its own answer before it.
    ASSERT_GE(query.out.size(), appRows.size()) << query.out;
    EXPECT_EQ(query.out.substr(query.out.size() - appRows.size()), appRows) << query.out;
    // The same statements on standard input, the password's cipher text off the command line.
    ProcessResult piped = Admin({"sql", "--server", server.Address(), "--stdin"},
                                signIn + "\r\n\n" + ApplicationQuery("A1") + "\n");
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.out, query.out);

    // An insert and an update after one sign-in; each reports its count, separated by an empty
    // line.
    ProcessResult logged =
        sql({signIn, LoginRowInsert(3, "bob", "One", "2026-02-03 09:05:07", "PC"),
             LogoutUpdate("2026-02-03 10:00:00", 3, "2026-02-03 09:05:07", "PC")});
    EXPECT_EQ(logged.exitCode, 0) << logged.err;
    EXPECT_NE(logged.out.find("1 rows affected\n\n1 rows affected\n"), std::string::npos)
        << logged.out;
    // A direct read confirms the update found the inserted row by its key: UserId 3 now has a
    // logout time.
    EXPECT_EQ(Rows("select UserId, UserName, LogoutTime from TSLog"),
              std::vector<std::string>{"3|bob|2026-02-03 10:00:00"});

    // Each statement runs on a fresh connection with no sign-in, so even the allowed application
    // query is refused; stdout stays empty and stderr is exactly one line.
    for (const std::string& statement :
         {ApplicationQuery("A1"), std::string("select * from TSApps where AppCode='A1' or 1=1")}) {
        ProcessResult refused = sql({statement});
        EXPECT_EQ(refused.exitCode, 1) << statement;
        EXPECT_EQ(refused.out, "") << statement;
        EXPECT_EQ(refused.err, "velmora-admin sql: statement not allowed\n") << statement;
    }
    // A loopback port with no listener: sql must fail with a nonzero code rather than hang or
    // succeed.
    EXPECT_NE(Admin({"sql", "--server", "127.0.0.1:" + std::to_string(FreeLoopbackPort()),
                     ApplicationQuery("A1")})
                  .exitCode,
              0);
}

// The password prompt on a real terminal: asked twice, never echoed.
class PasswordPromptTest : public AdminDatabaseTest {
  protected:
    // What one terminal session produced, filled in by OnTerminal; exitCode stays -1 only if it is
    // never set.
    struct Dialogue {
        int exitCode = -1;
        std::string transcript;       // everything the terminal showed
        bool echoAfterwards = false;  // the terminal's echo once the program had ended
    };

    // Runs the command on a new pseudo-terminal and types each answer after each prompt.
    Dialogue OnTerminal(std::vector<std::string> words, const std::vector<std::string>& answers) {
        // execv does not search PATH, so argv[0] is the binary's full path; --db goes last, in its
        // '=' form.
        words.insert(words.begin(), (BinDir() / "velmora-admin").string());
        words.push_back("--db=" + url_);
        // argv points into the words' own buffers, which stay alive until execv; the trailing
        // nullptr is the list end execv needs.
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        int terminal = -1;
        // forkpty gives the child a new pseudo-terminal as its standard streams and controlling
        // terminal, and the parent the master side in terminal; the tool's check for a terminal
        // therefore passes.
        pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
        if (pid == 0) {
            execv(argv[0], argv.data());
            // _exit, not exit, so a failed exec does not run the parent's exit handlers or flush
            // its buffers from the child.
            _exit(127);
        }
        Dialogue dialogue;
        size_t answered = 0;
        // The 20-second deadline ends the dialogue even if the program never stops asking.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd wait{terminal, POLLIN, 0};
            // Poll timeouts simply go round again, so the deadline is checked at least every 100
            // ms.
            if (poll(&wait, 1, 100) <= 0) continue;
            char buffer[512];
            ssize_t n = read(terminal, buffer, sizeof buffer);
            if (n <= 0) break;  // EIO once the program has ended
            dialogue.transcript.append(buffer, static_cast<size_t>(n));
            size_t prompts = 0;
            // Counts every "password for" seen so far; both "New password for" and "Again,
            // password for" match, so two prompts on screen allow two answers.
            for (size_t at = 0;
                 (at = dialogue.transcript.find("password for", at)) != std::string::npos; ++at)
                ++prompts;
            // Each answer goes only after its prompt is on the screen (echo is off by then).
            while (answered < answers.size() && answered < prompts) {
                std::string line = answers[answered++] + "\n";
                EXPECT_EQ(write(terminal, line.data(), line.size()), ssize_t(line.size()));
            }
        }
        termios settings{};
        // Read on the master after the child has closed its side, this shows the line settings the
        // program left behind, so a program that exits with echo still off is caught.
        tcgetattr(terminal, &settings);
        dialogue.echoAfterwards = (settings.c_lflag & ECHO) != 0;
        close(terminal);
        int status = 0;
        waitpid(pid, &status, 0);
        // A signal death is mapped to 128 plus the signal number, as a shell reports it, so an
        // interrupt reads as 128 + SIGINT.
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
    // The transcript holds what the terminal showed; no trace of the typed password means echo was
    // off while it was typed.
    EXPECT_EQ(added.transcript.find("Pa55"), std::string::npos) << "the password was echoed";
    EXPECT_TRUE(appserver::VerifySignInPassword(
        Rows("select Password from TSUsers where UserName = $1", {"eve"})[0],
        EncryptText("Pa55 word")));

    EXPECT_TRUE(added.echoAfterwards);

    // Ctrl-C at the prompt ends the program and gives the terminal its echo back.
    Dialogue interrupted = OnTerminal({"winuser", "passwd", "rdp"}, {"\x03"});
    EXPECT_EQ(interrupted.exitCode, 128 + SIGINT) << interrupted.transcript;
    EXPECT_TRUE(interrupted.echoAfterwards);

    // Two different answers give exit code 2, and the stored Windows password still decrypts to
    // the value it had before.
    Dialogue differing = OnTerminal({"winuser", "passwd", "rdp"}, {"one", "two"});
    EXPECT_EQ(differing.exitCode, 2) << differing.transcript;
    EXPECT_NE(differing.transcript.find("the two passwords differ"), std::string::npos);
    EXPECT_EQ(DecryptText(Rows("select Password from TSWinUsers")[0]), "w");
}

TEST_F(AdminDatabaseTest, PingAnswersWhetherTheServerGreets) {
    AppServerProcess server(url_);
    ProcessResult answered = Admin({"ping", "--server=" + server.Address()});
    EXPECT_EQ(answered.exitCode, 0) << answered.err;
    // rfind at position 0 is a starts-with test; the time after "answered in" varies between runs.
    EXPECT_EQ(answered.out.rfind(server.Address() + " answered in ", 0), 0u) << answered.out;

    const std::string silent = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    // Nothing listens on that port; --timeout-ms bounds how long ping waits before reporting on
    // stderr only.
    ProcessResult refused = Admin({"ping", "--server", silent, "--timeout-ms", "2000"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err.rfind("velmora-admin ping: " + silent + ": Unable to connect", 0), 0u)
        << refused.err;

    // ping and sql read HOST:PORT by the same rules.
    for (const std::string bad :
         {"127.0.0.1", "127.0.0.1:0", "127.0.0.1:x", "127.0.0.1:5x", ":3390", "::1:3390", "[]:1"}) {
        EXPECT_EQ(Admin({"ping", "--server", bad}).exitCode, 2) << bad;
        EXPECT_EQ(Admin({"sql", "--server", bad, "select 1"}).exitCode, 2) << bad;
    }
    // A timeout with trailing junk is a usage error too, even with a good server address.
    EXPECT_EQ(Admin({"ping", "--server", server.Address(), "--timeout-ms", "5x"}).exitCode, 2);
}

// With a pin, ping speaks TLS and counts only the server that holds the pinned key as an answer.
TEST_F(AdminDatabaseTest, PingOverTlsChecksThePin) {
    const std::string certificate = (dir_ / "server.crt").string(),
                      key = (dir_ / "server.key").string(), other = (dir_ / "other.crt").string();
    // Two certificate and key pairs: the server uses the first, the second supplies a pin of a key
    // the server does not hold.
    ProcessResult made = Admin({"tls", "make", "--cert", certificate, "--key", key});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    AdminOk({"tls", "make", "--cert", other, "--key", (dir_ / "other.key").string()});
    // tls pin prints the pin followed by a newline, which substr drops below before the pin is
    // passed back in.
    const std::string pin = Admin({"tls", "pin", certificate}).out;
    const std::string otherPin = Admin({"tls", "pin", other}).out;
    AppServerProcess server(url_, {"--tls-cert", certificate, "--tls-key", key});
    auto ping = [&](std::vector<std::string> extra) {
        // The extra options go after the fixed ones, so each call differs only in its pin option.
        extra.insert(extra.begin(), {"ping", "--server", server.Address(), "--timeout-ms=3000"});
        return Admin(extra);
    };
    ProcessResult pinned = ping({"--tls-pin", pin.substr(0, pin.size() - 1)});
    EXPECT_EQ(pinned.exitCode, 0) << pinned.err;
    ProcessResult wrongKey = ping({"--tls-pin=" + otherPin.substr(0, otherPin.size() - 1)});
    EXPECT_EQ(wrongKey.exitCode, 1);
    EXPECT_NE(wrongKey.err.find("does not match the pinned key"), std::string::npos)
        << wrongKey.err;
    // Without a pin ping speaks plain TCP, which this server does not answer, so exit 1.
    EXPECT_EQ(ping({}).exitCode, 1);  // the server takes TLS only
    // A pin that cannot be read as one is a usage error, code 2, not a failed answer.
    EXPECT_EQ(ping({"--tls-pin", "sha256/nonsense"}).exitCode, 2);
}

// A backup put back after a crash is exactly the backup: what was written after it, still in
// the -wal file that the killed server left, does not come back.
TEST_F(AdminDatabaseTest, RestoreAfterACrashBringsBackExactlyTheBackup) {
    // The file path of the SQLite URL, without its "sqlite:" prefix.
    const std::string path = url_.substr(std::string("sqlite:").size());
    const std::string copy = (dir_ / "copy.db").string();
    Ok({"winuser", "add", "rdp", "--password=w"});
    AppServerProcess server(url_);
    Ok({"backup", "--to", copy});
    const auto backedUp = Snapshot(url_);
    // This row is written while the server holds the database open, after the backup, so it sits
    // in the -wal file.
    Ok({"app", "add", "LATE", "--name", "written after the backup"});
    // Restore refuses while a server has the database open, and names the file in its message.
    ProcessResult held = Run({"restore", "--from", copy});
    EXPECT_EQ(held.exitCode, 1);
    EXPECT_NE(held.err.find("has the database " + path + " open; stop the servers"),
              std::string::npos)
        << held.err;
    // Killing the server leaves its -wal file unmerged; the two asserts below confirm it exists
    // and is not empty, or the test would prove nothing.
    server.Kill();
    ASSERT_TRUE(fs::exists(path + "-wal"));
    ASSERT_GT(fs::file_size(path + "-wal"), 0u);
    // Mode 0640 on the live file, so the check after restore can tell the replaced file's mode
    // from the copy's.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);

    ProcessResult restored = Run({"restore", "--from", copy});
    ASSERT_EQ(restored.exitCode, 0) << restored.err;
    EXPECT_EQ(restored.out, "restored " + path + " from " + copy + "\n");
    // With the -wal file gone SQLite cannot replay the late row on the next open, which is why the
    // snapshot matches the backup exactly.
    EXPECT_FALSE(fs::exists(path + "-wal"));
    EXPECT_EQ(Snapshot(url_), backedUp);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);  // the mode of the file it replaced
    // No leftover ".partial" name in the folder after a successful restore.
    for (const auto& entry : fs::directory_iterator(dir_.Path()))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);
}

TEST_F(AdminDatabaseTest, RestoreRefusesWhatIsNotASoundCopy) {
    Ok({"winuser", "add", "rdp", "--password=w"});
    const auto before = Snapshot(url_);
    // 8192 bytes of one letter, which no database file starts with.
    WriteFile(dir_ / "garbage.db", std::string(8192, 'x'));
    TempDir otherDir;
    const std::string empty = "sqlite:" + (otherDir / "empty.db").string();
    AdminOk({"init", "--db", empty});
    // A database made by init in another folder, less its TSLog table, to be refused by name of
    // that table.
    appserver::OpenDatabase(empty, 1)->Run("drop table TSLog");
    // A copy whose pages were damaged after it was taken.
    const std::string damaged = (dir_ / "damaged.db").string();
    Ok({"backup", "--to", damaged});
    {
        std::string bytes = ReadFile(damaged);
        // Every 97th byte from offset 4096 on is overwritten with one fixed byte; the start of the
        // file stays as written, so the damage lies only in later pages.
        for (size_t at = 4096; at < bytes.size(); at += 97) bytes[at] = '\x5a';
        WriteFile(damaged, bytes);
    }
    struct Case {
        std::string from;
        std::string error;
    };
    const std::vector<Case> cases = {
        {(dir_ / "garbage.db").string(), "is not a sound copy of a database"},
        {damaged, "is not a sound copy of a database"},
        {(otherDir / "empty.db").string(), "it has no table TSLog"},
        {(dir_ / "missing.db").string(), "cannot read"},
        {url_.substr(7), "--from names the database itself"},
    };
    for (const auto& c : cases) {
        ProcessResult result = Run({"restore", "--from", c.from});
        EXPECT_EQ(result.exitCode, 1) << c.from;
        EXPECT_NE(result.err.find(c.error), std::string::npos) << c.from << ": " << result.err;
    }
    // None of the refused restores touched the live database.
    EXPECT_EQ(Snapshot(url_), before);
}

// An operator who is not the database's owner is told so, not that the database is missing.
TEST_F(AdminDatabaseTest, PermissionProblemsAreNamedAsSuch) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
    // The folder is 0755 and owned by uid 65534, so that user can enter it; the files in it stay
    // root's and become 0600 below.
    TempDir open;  // a folder the other user may use, with files of root's in it
    ASSERT_EQ(chmod(open.Path().c_str(), 0755), 0);
    ASSERT_EQ(chown(open.Path().c_str(), 65534, 65534), 0);
    const std::string readable = (open / "readable.db").string();
    AdminOk({"init", "--db", "sqlite:" + readable});
    WriteFile(open / "pw.txt", "secret\n");
    WriteFile(open / "appserver.conf", "db = sqlite:" + readable + "\n");
    for (const char* file : {"readable.db", "pw.txt", "appserver.conf"})
        ASSERT_EQ(chmod((open / file).c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> words;
        std::string error;
    };
    // url_ lies in dir_, which uid 65534 cannot enter, giving "cannot reach"; readable.db is in
    // the open folder but is root's 0600, giving "cannot open"; the 0600 configuration file cannot
    // be read.
    const std::vector<Case> cases = {
        {{"user", "list", "--db", url_},
         "cannot reach the database " + url_.substr(7) + ": permission denied"},
        {{"user", "list", "--db", "sqlite:" + readable},
         "cannot open the database " + readable + ": permission denied"},
        {{"user", "list", "--config", (open / "appserver.conf").string()},
         "cannot read the configuration file " + (open / "appserver.conf").string() +
             ": Permission denied"},
    };
    const std::string admin = (BinDir() / "velmora-admin").string();
    for (const auto& c : cases) {
        // setpriv switches to uid and gid 65534 with no supplementary groups, then runs the tool.
        std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534",
                                         "--clear-groups", admin};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        ProcessResult result = RunProcess(argv);
        EXPECT_EQ(result.exitCode, 1) << Words(c.words);
        EXPECT_NE(result.err.find(c.error), std::string::npos) << Words(c.words) << result.err;
    }
    // The password file is read by the tool's user, not by the operator's shell.
    const std::string own = (open / "own.db").string();
    AdminOk({"init", "--db", "sqlite:" + own});
    // own.db now belongs to uid 65534 so the database opens; the only failure left is reading the
    // root-owned 0600 password file, which shows the tool reads it as its own user.
    ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
    ProcessResult password = RunProcess(
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", admin, "winuser", "add",
         "w", "--password-file", (open / "pw.txt").string(), "--db", "sqlite:" + own});
    EXPECT_EQ(password.exitCode, 1);
    EXPECT_NE(password.err.find("cannot read the password file " + (open / "pw.txt").string() +
                                ": Permission denied"),
              std::string::npos)
        << password.err;
}

// What an operator does about a signed-in user, against a real server: session list finds the
// connection, session end closes it within a few seconds.
TEST_F(AdminDatabaseTest, SessionListAndEndReachARealServer) {
    SeedInstallation(url_);
    // A 200 ms heartbeat makes the live-session row show up, and go away after the end, well
    // within waitFor's limit.
    AppServerProcess server(url_, {"--session-heartbeat-ms", "200"});
    SocketConnection connection;
    connection.Host = "127.0.0.1";
    connection.Port = server.Port();
    connection.ServerName = appserver::Server::kServerName;
    connection.SetConnected(true);
    // A real client connection to the server's port, signed in, so the server holds a session for
    // it.
    SignInAs(connection, "bob", "secret");

    auto live = [&] {
        std::vector<std::string> rows;
        std::string out = Ok({"session", "list", "--user", "bob"});
        // Relies on every line ending in a newline: the position after the last one equals the
        // size and ends the loop.
        for (size_t at = 0; at < out.size(); at = out.find('\n', at) + 1)
            rows.push_back(out.substr(at, out.find('\n', at) - at));
        return rows;
    };
    auto waitFor = [](auto done) {
        // Up to 100 tries 100 ms apart, about ten seconds; the last call gives the verdict.
        for (int i = 0; i < 100 && !done(); ++i) std::this_thread::sleep_for(100ms);
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return live().size() == 1; }));
    const std::string row = live()[0];
    // The session id is the first tab-separated field; the user and then the source address follow
    // it.
    const std::string id = row.substr(0, row.find('\t'));
    EXPECT_NE(row.find("\tbob\t127.0.0.1"), std::string::npos) << row;

    EXPECT_EQ(Ok({"session", "end", id}), "asked the server to end session " + id + "\n");
    ClientDataSet dataSet("ClientDataSet1");
    dataSet.RemoteServer = &connection;
    dataSet.ProviderName = "DataSetProvider1";
    // Reopens the data set with a fresh query; a BrokerError means the server has closed the
    // connection, which is the effect of session end.
    auto answers = [&] {
        try {
            dataSet.Close();
            dataSet.CommandText = ApplicationQuery("A1");
            dataSet.Open();
            return true;
        } catch (const BrokerError&) {
            return false;
        }
    };
    // First the connection stops answering, then its row leaves the live list.
    EXPECT_TRUE(waitFor([&] { return !answers(); })) << "the connection stayed open";
    EXPECT_TRUE(waitFor([&] { return live().empty(); }));
}

}  // namespace
}  // namespace velmora::testing
