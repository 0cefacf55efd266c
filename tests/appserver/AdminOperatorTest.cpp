// velmora-admin's operator commands on whichever backend the test binary links: lists and
// shows, changes, removals and their refusals, passwords kept off the command line, the session
// log's filters and formats, the database URL from the environment, and backups.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "appserver/Database.h"
#include "appserver/PasswordHash.h"
#include "settings/Cipher.h"
#include "tests/appserver/Backend.h"
#include "tests/appserver/ServerFixture.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// Every row of every table, as text, for "nothing changed" checks.
std::map<std::string, std::vector<std::string>> Snapshot(const std::string& url) {
    // Each call opens its own connection, so it reads what the admin processes committed.
    auto db = appserver::OpenDatabase(url, 1);
    std::map<std::string, std::vector<std::string>> tables;
    for (const char* table : {"TSUsers", "TSWinUsers", "TSApps", "TSUserApps", "TSLog"}) {
        for (const auto& row :
             db->Run(std::string("select * from ") + table + " order by 1, 2").rows) {
            std::string line;
            // Every cell is followed by '|', and NULL becomes the text "NULL". For example, the
            // row ("A1", "One", "one.exe", "C:\") becomes "A1|One|one.exe|C:\|".
            for (const auto& cell : row) line += cell.value_or("NULL") + "|";
            tables[table].push_back(line);
        }
    }
    return tables;
}

// Unsets VELMORA_DB again when a test ends, whatever it set.
struct EnvironmentGuard {
    // It runs even when an ASSERT ends the test early, so later tests in the same process do not
    // inherit the variable.
    ~EnvironmentGuard() { unsetenv("VELMORA_DB"); }
};

class AdminOperatorTest : public ::testing::Test {
  protected:
    // Builds a fixed data set: two Windows accounts (rdp and spare), bob and amy on rdp,
    // applications A1 and B2, and three grants. The tests below depend on these exact rows.
    void SetUp() override {
        // Cleared first so that no test starts with a value left in the process environment.
        unsetenv("VELMORA_DB");
        Ok({"init"});
        // Each password source is used once here: standard input with a newline, "--password=", a
        // file with CRLF line endings and a second line, and standard input without a newline. The
        // test below checks that bob's password is "secret", so only the file's first line,
        // without its CRLF, is taken.
        Ok({"winuser", "add", "rdp", "--password-stdin"}, "Win Pw\n");
        Ok({"winuser", "add", "spare", "--password=x"});
        WriteFile(dir_ / "pw.txt", "secret\r\nnot this line\n");
        Ok({"user", "add", "bob", "--win-user=rdp", "--password-file", (dir_ / "pw.txt").string()});
        Ok({"user", "add", "amy", "--win-user", "rdp", "--password-stdin"}, "amy-pw");
        Ok({"app", "add", "A1", "--name=One", "--file", "one.exe", "--dir=C:\\"});
        Ok({"app", "add", "B2", "--name", "Two"});
        // bob's A1 grant is the only one with IsDefault 1. The other two grants are 0.
        Ok({"grant", "bob", "A1", "--default=1"});
        Ok({"grant", "bob", "B2"});
        Ok({"grant", "amy", "A1"});
    }

    // The command with "--db=URL" at its end.
    ProcessResult Run(std::vector<std::string> words, const std::string& input = "") {
        // Runs the binary directly, passing input as standard input, and puts the database as a
        // single "--db=URL" word at the end.
        words.insert(words.begin(), (BinDir() / "velmora-admin").string());
        words.push_back("--db=" + url_);
        return RunProcess(words, input);
    }
    std::string Ok(const std::vector<std::string>& words, const std::string& input = "") {
        ProcessResult result = Run(words, input);
        // A failure is recorded but the test carries on. The message names the first two words and
        // stderr.
        EXPECT_EQ(result.exitCode, 0) << words[0] << " " << words[1] << ": " << result.err;
        return result.out;
    }
    std::vector<std::string> Column(const std::string& sql,
                                    const std::vector<appserver::Param>& params = {}) {
        std::vector<std::string> values;
        // Only the first column of each row is kept, with NULL as the text "NULL".
        for (const auto& row : appserver::OpenDatabase(url_, 1)->Run(sql, params).rows)
            values.push_back(row[0].value_or("NULL"));
        return values;
    }
    std::string StoredPassword(const std::string& user) {
        // at(0) throws if the user has no row, instead of reading past the end.
        return Column("select Password from TSUsers where UserName = $1", {user}).at(0);
    }

    // Declared before url_, because url_'s initialiser uses this directory and members are
    // initialised in declaration order.
    TempDir dir_;
    std::string url_ = NewDatabaseUrl(dir_);
};

TEST_F(AdminOperatorTest, PasswordsComeFromStdinOrAFileAndSignInPasswordsAreHashed) {
    // A hash of the cipher text the client sends, never the cipher text itself.
    for (const auto& [user, password] : {std::pair{"bob", "secret"}, std::pair{"amy", "amy-pw"}}) {
        std::string stored = StoredPassword(user);
        // IsSignInPasswordHash recognises the stored form as a hash, and only the right cipher
        // text verifies against it.
        EXPECT_TRUE(appserver::IsSignInPasswordHash(stored)) << stored;
        EXPECT_TRUE(appserver::VerifySignInPassword(stored, EncryptText(password))) << user;
        EXPECT_FALSE(appserver::VerifySignInPassword(stored, EncryptText("wrong"))) << user;
    }
    EXPECT_EQ(DecryptText(Column("select Password from TSWinUsers where UserName = 'rdp'")[0]),
              "Win Pw");

    // The trailing newline from standard input is dropped, and the quote stays part of the
    // password.
    Ok({"user", "passwd", "bob", "--password-stdin"}, "new'one\n");
    EXPECT_TRUE(appserver::VerifySignInPassword(StoredPassword("bob"), EncryptText("new'one")));
    // A password file without a trailing newline is read whole.
    WriteFile(dir_ / "win.txt", "Win 2");
    Ok({"winuser", "passwd", "rdp", "--password-file=" + (dir_ / "win.txt").string()});
    EXPECT_EQ(DecryptText(Column("select Password from TSWinUsers where UserName = 'rdp'")[0]),
              "Win 2");
}

TEST_F(AdminOperatorTest, ListsAndShows) {
    // winuser list shows the number of users on each account: rdp has amy and bob, so 2, and spare
    // has 0. The expected grant list puts bob's default A1 (IsDefault 1) after his B2. CSV uses
    // CRLF line ends and a header row. JSON puts one object per line.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"user", "list"}, "amy\trdp\thash\nbob\trdp\thash\n"},
        {{"user", "show", "bob"},
         "UserName: bob\nWinUserName: rdp\nPasswordForm: hash\nApplications: B2, A1\n"},
        {{"winuser", "list"}, "rdp\t2\nspare\t0\n"},
        {{"winuser", "show", "rdp"}, "UserName: rdp\nUsers: amy, bob\n"},
        {{"winuser", "show", "spare"}, "UserName: spare\nUsers: \n"},
        {{"app", "list"}, "A1\tOne\tone.exe\tC:\\\nB2\tTwo\t\t\n"},
        {{"app", "show", "A1"},
         "AppCode: A1\nAppName: One\nAppFileName: one.exe\nAppWorkDir: C:\\\nUsers: amy, bob\n"},
        {{"grant", "list"}, "amy\tA1\t0\tOne\nbob\tB2\t0\tTwo\nbob\tA1\t1\tOne\n"},
        {{"grant", "list", "bob"}, "bob\tB2\t0\tTwo\nbob\tA1\t1\tOne\n"},
        {{"user", "list", "--format=csv"},
         "UserName,WinUserName,PasswordForm\r\namy,rdp,hash\r\nbob,rdp,hash\r\n"},
        {{"winuser", "list", "--format", "json"},
         "[\n {\"UserName\": \"rdp\", \"Users\": 2},\n {\"UserName\": \"spare\", \"Users\": "
         "0}\n]\n"},
    };
    for (const auto& [words, expected] : cases)
        EXPECT_EQ(Ok(words), expected) << words[0] << " " << words[1];

    // A user made before passwords were hashed shows it, and so does a grant of a removed app.
    auto db = appserver::OpenDatabase(url_, 1);
    // These rows are written directly, bypassing the admin commands: a password kept as cipher
    // text, and a Windows account and an application that do not exist.
    db->Run("insert into TSUsers values ($1, $2, $3)", {"old", EncryptText("pw"), "gone"});
    db->Run("insert into TSUserApps values ($1, $2, $3)", {"old", "GONE", int64_t{0}});
    // show still succeeds: it marks the missing Windows account and reports the cipher-text form.
    // In JSON, a grant whose application has no TSApps row gets AppName null.
    EXPECT_EQ(Ok({"user", "show", "old"}),
              "UserName: old\nWinUserName: gone (no such Windows account)\n"
              "PasswordForm: cipher-text\nApplications: GONE\n");
    EXPECT_EQ(Ok({"grant", "list", "old", "--format=json"}),
              "[\n {\"UserName\": \"old\", \"AppCode\": \"GONE\", \"IsDefault\": 0, "
              "\"AppName\": null}\n]\n");
}

TEST_F(AdminOperatorTest, ChangesTakeOnlyWhatIsGiven) {
    // Only the Windows account changes. The ordered column shows amy still on rdp and bob now on
    // spare.
    Ok({"user", "set", "bob", "--win-user", "spare"});
    EXPECT_EQ(Column("select WinUserName from TSUsers order by UserName"),
              (std::vector<std::string>{"rdp", "spare"}));
    // "--file=" clears the file name to an empty string, while --name and --dir keep their values.
    // An empty --name is refused in the refusals test.
    Ok({"app", "set", "A1", "--name=Uno", "--file="});
    Ok({"app", "set", "B2", "--dir", "D:\\work"});
    // In both SQLite and PostgreSQL, || with a NULL yields NULL, so the expected strings also show
    // that no column became NULL.
    EXPECT_EQ(Column("select AppCode || '|' || AppName || '|' || AppFileName || '|' || AppWorkDir "
                     "from TSApps order by AppCode"),
              (std::vector<std::string>{"A1|Uno||C:\\", "B2|Two||D:\\work"}));
}

TEST_F(AdminOperatorTest, RefusalsNameWhatIsWrongAndChangeNothing) {
    struct Case {
        std::vector<std::string> words;
        int exitCode;
        std::string error;  // a part of stderr
    };
    // Exit code 1 marks refusals caused by the database's contents, and 2 marks malformed command
    // lines. The date cases use a day and an hour that do not exist. The "not a terminal" case
    // gives no password option while standard input is not a terminal.
    const std::vector<Case> cases = {
        {{"user", "add", "eve", "--win-user", "nowhere", "--password", "x"},
         1,
         "no Windows account 'nowhere'"},
        {{"user", "add", "bob", "--win-user", "rdp", "--password", "x"}, 1, "user 'bob' exists"},
        {{"user", "set", "bob", "--win-user", "nowhere"}, 1, "no Windows account 'nowhere'"},
        {{"user", "set", "eve", "--win-user", "rdp"}, 1, "no user 'eve'"},
        {{"user", "show", "eve"}, 1, "no user 'eve'"},
        {{"user", "passwd", "eve", "--password", "x"}, 1, "no user 'eve'"},
        {{"winuser", "remove", "rdp"}, 1, "'rdp' is used by users amy, bob"},
        {{"winuser", "remove", "nowhere"}, 1, "no Windows account 'nowhere'"},
        {{"winuser", "passwd", "nowhere", "--password", "x"}, 1, "no Windows account 'nowhere'"},
        {{"app", "remove", "A1"}, 1, "'A1' is granted to amy, bob"},
        {{"app", "set", "ZZ", "--name", "x"}, 1, "no application 'ZZ'"},
        {{"app", "set", "A1"}, 2, "set needs --name, --file or --dir"},
        {{"app", "show", "ZZ"}, 1, "no application 'ZZ'"},
        {{"grant", "list", "eve"}, 1, "no user 'eve'"},
        {{"user", "add", "eve", "--win-user", "rdp", "--password", "a", "--password-stdin"},
         2,
         "only one of"},
        {{"user", "add", "eve", "--win-user", "rdp"}, 2, "not a terminal"},
        {{"user", "add", "eve", "--win-user", "rdp", "--password-stdin"},
         2,
         "standard input is empty"},
        {{"user", "add", "eve", "--win-user", "rdp", "--password-file", "/nonexistent/pw"},
         2,
         "/nonexistent/pw"},
        {{"user", "list", "--format"}, 2, "option --format needs a value"},
        {{"user", "list", "--format=xml"}, 2, "--format 'xml'"},
        {{"user", "list", "--cascade"}, 2, "unknown option --cascade"},
        {{"winuser", "remove", "rdp", "--cascade=yes"}, 2, "--cascade takes no value"},
        {{"winuser", "remove", "rdp", "--cascade="}, 2, "--cascade takes no value"},
        {{"user", "list", "--bogus="}, 2, "unknown option --bogus"},
        {{"user", "list", "--=x"}, 2, "unknown option --=x"},
        {{"log", "list", "--since", "2026-02-30"}, 2, "--since '2026-02-30' is not a date"},
        {{"log", "list", "--until", "2026-02-01 24:00:00"}, 2, "is not a date"},
        {{"log", "prune"}, 2, "missing option --before"},
        {{"user", "add", "", "--win-user", "rdp", "--password", "x"}, 2, "NAME is empty"},
        {{"winuser", "add", "a\nb", "--password", "x"}, 2, "NAME must be one line"},
        {{"app", "add", "C3", "--name", "\xF0\x9F\x98\x80"}, 2, "--name holds characters that GBK"},
        {{"app", "set", "A1", "--name="}, 2, "--name is empty"},
    };
    // One snapshot taken before every case, compared once after all of them, shows that no refused
    // command changed any row.
    const auto before = Snapshot(url_);
    for (const auto& c : cases) {
        ProcessResult result = Run(c.words);
        std::string line;
        for (const auto& word : c.words) line += word + " ";
        EXPECT_EQ(result.exitCode, c.exitCode) << line << result.err;
        EXPECT_NE(result.err.find(c.error), std::string::npos) << line << result.err;
        // A refusal prints nothing on standard output.
        EXPECT_EQ(result.out, "") << line;
    }
    EXPECT_EQ(Snapshot(url_), before);
}

TEST_F(AdminOperatorTest, CascadeRemovesWhatRefersToTheRow) {
    // Removing rdp with --cascade also removes amy and bob and their grants. The applications and
    // the spare account stay.
    EXPECT_EQ(Ok({"winuser", "remove", "rdp", "--cascade"}), "removed users: amy, bob\n");
    EXPECT_TRUE(Column("select UserName from TSUsers").empty());
    EXPECT_TRUE(Column("select UserName from TSUserApps").empty());
    EXPECT_EQ(Column("select UserName from TSWinUsers"), std::vector<std::string>{"spare"});
    EXPECT_EQ(Column("select AppCode from TSApps order by AppCode"),
              (std::vector<std::string>{"A1", "B2"}));

    Ok({"user", "add", "cy", "--win-user", "spare", "--password", "p"});
    Ok({"grant", "cy", "A1"});
    Ok({"grant", "cy", "B2"});
    // Only A1's grants go: cy keeps the B2 grant.
    EXPECT_EQ(Ok({"app", "remove", "A1", "--cascade"}), "removed the grants of: cy\n");
    EXPECT_EQ(Column("select AppCode from TSUserApps"), std::vector<std::string>{"B2"});
    Ok({"revoke", "cy", "B2"});
    // With nothing referring to B2 any more, removal succeeds without --cascade and prints
    // nothing.
    EXPECT_EQ(Ok({"app", "remove", "B2"}), "");  // nothing refers to it any more
    Ok({"user", "remove", "cy"});
    EXPECT_EQ(Ok({"winuser", "remove", "spare"}), "");
    EXPECT_TRUE(Column("select AppCode from TSApps").empty());
    EXPECT_TRUE(Column("select UserName from TSWinUsers").empty());
}

// Adds four sessions with values that need escaping: non-ASCII text, a tab, a comma with quotes,
// and a newline in a computer name. Keys 1, 2, 3 and 0 are listed in login order.
class AdminLogTest : public AdminOperatorTest {
  protected:
    void SetUp() override {
        AdminOperatorTest::SetUp();
        auto db = appserver::OpenDatabase(url_, 1);
        const char* insert =
            "insert into TSLog (UserId, UserName, AppName, LoginTime, ComputerName, LogoutTime) "
            "values ($1, $2, $3, $4, $5, $6)";
        db->Run(insert,
                {int64_t{1}, "bob", "记事本", "2026-01-31 23:59:59", "PC1", "2026-02-01 01:00:00"});
        // std::monostate stores NULL, leaving the session without a logout time.
        db->Run(insert,
                {int64_t{2}, "amy", "Tab\there", "2026-02-01 00:00:00", "PC2", std::monostate{}});
        db->Run(insert,
                {int64_t{3}, "bob", "a,\"b\"", "2026-02-28 12:00:00", "PC3", std::monostate{}});
        db->Run(insert, {int64_t{0}, "bob", "E", "2026-03-01 00:00:00", "PC\n4", std::monostate{}});
    }
    // The keys of the listed rows, in order.
    std::string Keys(std::vector<std::string> words) {
        // Keeps the first field of each listed line. For example, "2\tamy\t...\n3\tbob\t...\n"
        // gives "2 3 ". Empty output gives "", because the loop body never runs.
        words.insert(words.begin(), {"log", "list"});
        std::string out = Ok(words), keys;
        for (size_t at = 0; at < out.size(); at = out.find('\n', at) + 1)
            keys += out.substr(at, out.find('\t', at) - at) + " ";
        return keys;
    }
};

TEST_F(AdminLogTest, ListFiltersByTimeAndUser) {
    // --since is inclusive: 12:00:00 still takes key 3, and 12:00:01 does not. A date-only --until
    // covers the whole day, so 2026-02-28 takes key 3 at noon, and 2026-01-31 takes key 1 at
    // 23:59:59 but not key 2 at midnight the next day. A 'T' between date and time is accepted.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "1 2 3 0 "},
        {{"--since", "2026-02-01", "--until", "2026-02-28"}, "2 3 "},
        {{"--since=2026-02-28 12:00:00"}, "3 0 "},
        {{"--since", "2026-02-28T12:00:01"}, "0 "},
        {{"--until=2026-01-31"}, "1 "},
        {{"--until", "2026-02-28 11:59:59"}, "1 2 "},
        {{"--user", "bob", "--since", "2026-02-01"}, "3 0 "},
        {{"--user", "nobody"}, ""},
    };
    for (const auto& [words, keys] : cases)
        EXPECT_EQ(Keys(words), keys) << (words.empty() ? "" : words[0]);
}

TEST_F(AdminLogTest, FormatsKeepEveryValueApart) {
    // The tab-separated form writes a tab or newline inside a value as a backslash sequence, so
    // every line keeps exactly six fields.
    EXPECT_EQ(Ok({"log", "list", "--since", "2026-02-01"}),
              "2\tamy\tTab\\there\t2026-02-01 00:00:00\tPC2\t\n"
              "3\tbob\ta,\"b\"\t2026-02-28 12:00:00\tPC3\t\n"
              "0\tbob\tE\t2026-03-01 00:00:00\tPC\\n4\t\n");
    // CSV leaves a tab unquoted, but quotes values holding a comma, a quote or a newline, and
    // doubles the quotes inside them.
    EXPECT_EQ(Ok({"log", "list", "--until", "2026-02-01", "--format", "csv"}),
              "UserId,UserName,AppName,LoginTime,ComputerName,LogoutTime\r\n"
              "1,bob,记事本,2026-01-31 23:59:59,PC1,2026-02-01 01:00:00\r\n"
              "2,amy,Tab\there,2026-02-01 00:00:00,PC2,\r\n");
    EXPECT_EQ(Ok({"log", "list", "--since", "2026-02-28", "--format=csv"}),
              "UserId,UserName,AppName,LoginTime,ComputerName,LogoutTime\r\n"
              "3,bob,\"a,\"\"b\"\"\",2026-02-28 12:00:00,PC3,\r\n"
              "0,bob,E,2026-03-01 00:00:00,\"PC\n4\",\r\n");
    EXPECT_EQ(Ok({"log", "list", "--since", "2026-02-28", "--format=json"}),
              "[\n {\"UserId\": 3, \"UserName\": \"bob\", \"AppName\": \"a,\\\"b\\\"\", "
              "\"LoginTime\": \"2026-02-28 12:00:00\", \"ComputerName\": \"PC3\", "
              "\"LogoutTime\": null},\n"
              " {\"UserId\": 0, \"UserName\": \"bob\", \"AppName\": \"E\", "
              "\"LoginTime\": \"2026-03-01 00:00:00\", \"ComputerName\": \"PC\\u000a4\", "
              "\"LogoutTime\": null}\n]\n");
    EXPECT_EQ(Ok({"log", "list", "--user", "nobody", "--format", "json"}), "[]\n");
}

TEST_F(AdminLogTest, PruneRemovesOnlyOlderSessions) {
    // --before is strict: 2026-02-01 removes only key 1 (23:59:59 the day before), not key 2 at
    // midnight.
    EXPECT_EQ(Ok({"log", "prune", "--before", "2026-02-01"}), "removed 1 sessions\n");
    EXPECT_EQ(Keys({}), "2 3 0 ");
    // Removes key 2 and key 3 (12:00:00). Key 0 stays, and with --before 2026-03-01 it is still
    // not earlier, so 0 are removed.
    EXPECT_EQ(Ok({"log", "prune", "--before=2026-02-28 12:00:01"}), "removed 2 sessions\n");
    EXPECT_EQ(Keys({}), "0 ");
    EXPECT_EQ(Ok({"log", "prune", "--before", "2026-03-01"}), "removed 0 sessions\n");
}

TEST_F(AdminOperatorTest, TheDatabaseComesFromDbOrElseFromTheEnvironment) {
    EnvironmentGuard guard;
    const std::string admin = (BinDir() / "velmora-admin").string();
    // SetUp cleared VELMORA_DB, so this run has neither source for the database.
    ProcessResult missing = RunProcess({admin, "user", "list"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("missing option --db (or set VELMORA_DB)"), std::string::npos)
        << missing.err;

    setenv("VELMORA_DB", url_.c_str(), 1);
    ProcessResult fromEnvironment = RunProcess({admin, "user", "list"});
    EXPECT_EQ(fromEnvironment.out, "amy\trdp\thash\nbob\trdp\thash\n") << fromEnvironment.err;

    // An option given wins over the environment.
    TempDir other;
    const std::string otherUrl = NewDatabaseUrl(other);
    // The other database is freshly initialised and empty, so listing its users prints nothing.
    ASSERT_EQ(RunProcess({admin, "init", "--db", otherUrl}).exitCode, 0);
    ProcessResult fromOption = RunProcess({admin, "user", "list", "--db", otherUrl});
    EXPECT_EQ(fromOption.exitCode, 0) << fromOption.err;
    EXPECT_EQ(fromOption.out, "");
    // With the environment pointing at the other database, the explicit --db still selects url_,
    // whose users are listed.
    setenv("VELMORA_DB", otherUrl.c_str(), 1);
    EXPECT_EQ(RunProcess({admin, "user", "list", "--db=" + url_}).out,
              "amy\trdp\thash\nbob\trdp\thash\n");
}

TEST_F(AdminOperatorTest, BackupCopiesASqliteDatabaseAndPointsPostgresToPgDump) {
    const fs::path copy = dir_ / "backup" / "copy.db";
    fs::create_directory(dir_ / "backup");
    ProcessResult result = Run({"backup", "--to", copy.string()});
    // For a non-SQLite URL, backup is refused with a message naming pg_dump, and no file is
    // written.
    if (url_.rfind("sqlite:", 0) != 0) {
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find("pg_dump"), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(copy));
        return;
    }
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "wrote " + copy.string() + "\n");
    EXPECT_EQ(Snapshot("sqlite:" + copy.string()), Snapshot(url_));
    struct stat status {};
    ASSERT_EQ(stat(copy.c_str(), &status), 0);
    // The copy is readable and writable only by its owner.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Taken while a server holds the database open; the new copy replaces the old one.
    AppServerProcess server(url_);
    Ok({"app", "add", "C3", "--name", "Three"});
    // This run overwrites the earlier copy while the server holds the database open, and the new
    // copy includes C3.
    ASSERT_EQ(Run({"backup", "--to=" + copy.string()}).exitCode, 0);
    EXPECT_EQ(Snapshot("sqlite:" + copy.string()), Snapshot(url_));

    // A folder that does not exist: refused, and nothing is left behind.
    ProcessResult refused = Run({"backup", "--to", (dir_ / "none" / "x.db").string()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("none/x.db"), std::string::npos) << refused.err;
    // Dropping the 7 characters of "sqlite:" gives the database's own file path, so this asks
    // backup to write onto its source, which is refused.
    ProcessResult itself = Run({"backup", "--to", url_.substr(7)});
    EXPECT_EQ(itself.exitCode, 1);
    // After the refused runs, no file with ".partial" in its name remains in the backup folder.
    for (const auto& entry : fs::directory_iterator(dir_ / "backup"))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);
}

}  // namespace
}  // namespace velmora::testing
