// velmora-admin's operator commands on whichever backend the test binary links: lists and
// shows, changes, removals and their refusals, passwords kept off the command line, the session
// log's filters and formats, the database URL from the environment, and backups.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>

#include "appserver/Database.h"
#include "appserver/PasswordHash.h"
#include "settings/Cipher.h"
#include "tests/admin/AdminFixture.h"
#include "tests/appserver/ServerFixture.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// Unsets VELMORA_DB again when a test ends, whatever it set.
struct EnvironmentGuard {
    // Child processes inherit the environment, so without this a VELMORA_DB set by one test would
    // reach the commands of every later test in the process.
    ~EnvironmentGuard() { unsetenv("VELMORA_DB"); }
};

// Every test here starts with two Windows accounts, two users, two apps and three grants; the
// first user's grant of A1 has order 1 and the other two have 0.
class AdminOperatorTest : public AdminDatabaseFixture {
  protected:
    void SetUp() override {
        AdminDatabaseFixture::SetUp();
        // The newline after the password from stdin is not part of it: the stored text decrypts to
        // "Win Pw".
        Ok({"winuser", "add", "rdp", "--password-stdin"}, "Win Pw\n");
        Ok({"winuser", "add", "spare", "--password=x"});
        // Only the first line of a password file counts, without its CR: bob's password is
        // "secret", and the second line is ignored.
        WriteFile(dir_ / "pw.txt", "secret\r\nnot this line\n");
        Ok({"user", "add", "bob", "--win-user=rdp", "--password-file", (dir_ / "pw.txt").string()});
        // Standard input with no final newline is taken as it is.
        Ok({"user", "add", "amy", "--win-user", "rdp", "--password-stdin"}, "amy-pw");
        // One backslash in the work dir, as the app lists below show it.
        Ok({"app", "add", "A1", "--name=One", "--file", "one.exe", "--dir=C:\\"});
        Ok({"app", "add", "B2", "--name", "Two"});
        Ok({"grant", "bob", "A1", "--default=1"});
        Ok({"grant", "bob", "B2"});
        Ok({"grant", "amy", "A1"});
    }

    std::string StoredPassword(const std::string& user) {
        // at(0) throws when the user has no row, so a missing user fails the test instead of
        // reading past the end.
        return Column("select Password from TSUsers where UserName = $1", {user}).at(0);
    }
};

TEST_F(AdminOperatorTest, PasswordsComeFromStdinOrAFileAndSignInPasswordsAreHashed) {
    // A hash of the cipher text the client sends, never the cipher text itself.
    for (const auto& [user, password] : {std::pair{"bob", "secret"}, std::pair{"amy", "amy-pw"}}) {
        // Sign-in passwords are stored as a hash checked against the cipher text the client sends;
        // the wrong password must not verify.
        std::string stored = StoredPassword(user);
        EXPECT_TRUE(appserver::IsSignInPasswordHash(stored)) << stored;
        EXPECT_TRUE(appserver::VerifySignInPassword(stored, EncryptText(password))) << user;
        EXPECT_FALSE(appserver::VerifySignInPassword(stored, EncryptText("wrong"))) << user;
    }
    // Windows passwords, by contrast, are stored as cipher text that decrypts back to the
    // original.
    EXPECT_EQ(DecryptText(Column("select Password from TSWinUsers where UserName = 'rdp'")[0]),
              "Win Pw");

    // A quote inside the password is taken as a plain character and still verifies.
    Ok({"user", "passwd", "bob", "--password-stdin"}, "new'one\n");
    EXPECT_TRUE(appserver::VerifySignInPassword(StoredPassword("bob"), EncryptText("new'one")));
    WriteFile(dir_ / "win.txt", "Win 2");
    Ok({"winuser", "passwd", "rdp", "--password-file=" + (dir_ / "win.txt").string()});
    EXPECT_EQ(DecryptText(Column("select Password from TSWinUsers where UserName = 'rdp'")[0]),
              "Win 2");
}

TEST_F(AdminOperatorTest, ListsAndShows) {
    // user list shows the password form; winuser list counts users per account; bob's applications
    // come B2 then A1, following the grant order 0 before 1; CSV adds a header and CRLF endings,
    // JSON puts one object per line.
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
    // Written straight to the table, past the tool: a cipher-text password, not a hash, and a
    // Windows account that does not exist.
    db->Run("insert into TSUsers values ($1, $2, $3)", {"old", EncryptText("pw"), "gone"});
    db->Run("insert into TSUserApps values ($1, $2, $3)", {"old", "GONE", int64_t{0}});
    EXPECT_EQ(Ok({"user", "show", "old"}),
              "UserName: old\nWinUserName: gone (no such Windows account)\n"
              "PasswordForm: cipher-text\nApplications: GONE\n");
    // The grant names an app that no longer exists, so its AppName comes out as JSON null.
    EXPECT_EQ(Ok({"grant", "list", "old", "--format=json"}),
              "[\n {\"UserName\": \"old\", \"AppCode\": \"GONE\", \"IsDefault\": 0, "
              "\"AppName\": null}\n]\n");
}

TEST_F(AdminOperatorTest, ChangesTakeOnlyWhatIsGiven) {
    // Only the named field changes: bob moves to spare while amy stays on rdp.
    Ok({"user", "set", "bob", "--win-user", "spare"});
    EXPECT_EQ(Column("select WinUserName from TSUsers order by UserName"),
              (std::vector<std::string>{"rdp", "spare"}));
    // --file= with an empty value clears the file name, and the dir not named keeps its old value.
    Ok({"app", "set", "A1", "--name=Uno", "--file="});
    Ok({"app", "set", "B2", "--dir", "D:\\work"});
    // Granting an existing grant again only changes its order, here from 1 to 3.
    Ok({"grant", "bob", "A1", "--default", "3"});  // granting again sets the order
    EXPECT_EQ(Column("select IsDefault from TSUserApps where UserName = 'bob' and AppCode = 'A1'"),
              std::vector<std::string>{"3"});
    // With || a NULL field would make the whole value NULL, printed "NULL"; each row coming out
    // whole shows the cleared file is an empty string.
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
    // The exit codes follow the cases: 1 when a named row is missing or still in use, 3 when the
    // row to add exists, 2 for a malformed command; every case must leave stdout empty.
    const std::vector<Case> cases = {
        {{"user", "add", "eve", "--win-user", "nowhere", "--password", "x"},
         1,
         "no Windows account 'nowhere'"},
        {{"user", "add", "bob", "--win-user", "rdp", "--password", "x"}, 3, "user 'bob' exists"},
        {{"winuser", "add", "rdp", "--password", "x"}, 3, "Windows account 'rdp' exists"},
        {{"app", "add", "A1", "--name", "Again"}, 3, "application 'A1' exists"},
        {{"user", "remove", "eve"}, 1, "no user 'eve'"},
        {{"revoke", "amy", "B2"}, 1, "user 'amy' has no grant of 'B2'"},
        {{"grant", "bob", "NOPE"}, 1, "no application 'NOPE'"},
        {{"grant", "eve", "A1"}, 1, "no user 'eve'"},
        {{"grant", "bob", "A1", "--default", "x"}, 2, "--default 'x' needs a whole number"},
        {{"grant", "bob", "A1", "--default", "5x"}, 2, "--default '5x'"},
        {{"user", "lock", "eve"}, 1, "no user 'eve'"},
        {{"user", "unlock", "bob"}, 1, "user 'bob' is not locked"},
        {{"user", "lock", "bob", "--reason", "a\nb"}, 2, "the reason must be one line"},
        {{"session", "end", "no-such-id"}, 1, "no live session 'no-such-id'"},
        {{"session", "end"}, 2, "expected ID or --user NAME"},
        {{"session", "end", "x", "--user", "bob"}, 2, "expected ID or --user NAME"},
        // An option of another action of the group is refused, not ignored.
        {{"user", "list", "--win-user", "x"}, 2, "option --win-user is not one of 'user list'"},
        {{"user", "remove", "bob", "--password", "y"}, 2, "--password is not one of 'user remove'"},
        {{"app", "set", "A1", "--cascade"}, 2, "--cascade is not one of 'app set'"},
        {{"log", "prune", "--before", "2026-01-01", "--format", "csv"}, 2, "is not one of"},
        {{"user", "frobnicate", "bob"}, 2, "unknown action 'frobnicate'"},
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
         1,
         "standard input is empty"},
        {{"user", "add", "eve", "--win-user", "rdp", "--password-file", "/nonexistent/pw"},
         1,
         "cannot read the password file /nonexistent/pw: No such file or directory"},
        {{"user", "add", "eve", "--win-user", "rdp", "--password", ""}, 2, "the password is empty"},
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
    // Taken before the refusals, to prove at the end that none of them changed anything.
    const auto before = Snapshot(url_);
    for (const auto& c : cases) {
        ProcessResult result = Run(c.words);
        std::string line;
        // The command's words joined by spaces, for the failure message.
        for (const auto& word : c.words) line += word + " ";
        EXPECT_EQ(result.exitCode, c.exitCode) << line << result.err;
        EXPECT_NE(result.err.find(c.error), std::string::npos) << line << result.err;
        EXPECT_EQ(result.out, "") << line;
    }
    // An empty line is no password, however it comes.
    for (const std::string input : {"\n", "\r\n"}) {
        ProcessResult empty = Run({"user", "passwd", "bob", "--password-stdin"}, input);
        EXPECT_EQ(empty.exitCode, 2);
        EXPECT_NE(empty.err.find("the password is empty"), std::string::npos) << empty.err;
    }
    EXPECT_EQ(Snapshot(url_), before);
}

// --if-not-exists and --if-exists make the state the goal: done when it is so already, with
// nothing asked and nothing changed.
TEST_F(AdminOperatorTest, IfExistsAndIfNotExistsSkipQuietly) {
    const auto before = Snapshot(url_);
    // Each command's goal already holds: the user, account or app is there, or the row to remove
    // is absent; the first has no password source at all, so it must skip before asking for one.
    const std::vector<std::vector<std::string>> skipped = {
        {"user", "add", "bob", "--win-user", "rdp", "--if-not-exists"},  // no password source
        {"winuser", "add", "rdp", "--if-not-exists"},
        {"app", "add", "A1", "--name", "Other", "--if-not-exists"},
        {"user", "remove", "eve", "--if-exists"},
        {"winuser", "remove", "nowhere", "--if-exists"},
        {"app", "remove", "ZZ", "--if-exists", "--cascade"},
        {"revoke", "amy", "B2", "--if-exists"},
    };
    for (const auto& words : skipped) {
        ProcessResult result = Run(words);
        EXPECT_EQ(result.exitCode, 0) << Words(words) << result.err;
        // Quiet means nothing on either stream and exit 0.
        EXPECT_EQ(result.out + result.err, "") << Words(words);
    }
    EXPECT_EQ(Snapshot(url_), before);
    // Where there is something to do, they do it.
    Ok({"user", "add", "cy", "--win-user", "spare", "--password=p", "--if-not-exists"});
    Ok({"user", "remove", "cy", "--if-exists"});
    EXPECT_EQ(Snapshot(url_), before);
}

TEST_F(AdminOperatorTest, LockAndUnlock) {
    Ok({"user", "lock", "bob", "--reason", "left the company"});
    // The lock row keeps the reason given.
    EXPECT_EQ(Column("select UserName || '|' || Reason from VelmoraLocks"),
              std::vector<std::string>{"bob|left the company"});
    const std::string lockedAt = Column("select LockedAt from VelmoraLocks")[0];
    // LockedAt is in the form shown here, and user show reports it as UTC.
    EXPECT_TRUE(std::regex_match(
        lockedAt, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")))
        << lockedAt;
    EXPECT_NE(
        Ok({"user", "show", "bob"}).find("Locked: since " + lockedAt + " UTC: left the company\n"),
        std::string::npos);
    // Locking again keeps the time of the first lock and takes the new reason.
    Ok({"user", "lock", "bob"});
    // A second lock with no reason keeps the first LockedAt and stores an empty reason; a NULL
    // reason would have made the concatenation print "NULL".
    EXPECT_EQ(Column("select LockedAt || '|' || Reason from VelmoraLocks"),
              std::vector<std::string>{lockedAt + "|"});
    Ok({"user", "unlock", "bob"});
    EXPECT_TRUE(Column("select UserName from VelmoraLocks").empty());
    EXPECT_EQ(Ok({"user", "show", "bob"}).find("Locked"), std::string::npos);
    // A removed account takes its lock with it, so a new account of that name is not locked.
    Ok({"user", "lock", "amy"});
    // Removing amy also removes her lock row.
    Ok({"user", "remove", "amy"});
    EXPECT_TRUE(Column("select UserName from VelmoraLocks").empty());
}

// Adds live-session rows written straight to the table: three of servers with a current heartbeat
// and one with an old one.
class AdminSessionTest : public AdminOperatorTest {
  protected:
    void SetUp() override {
        AdminOperatorTest::SetUp();
        auto db = appserver::OpenDatabase(url_, 1);
        auto add = [&](const std::string& id, const std::string& server, const std::string& user,
                       const std::string& since, const std::string& heartbeat) {
            db->Run(
                "insert into VelmoraLiveSessions (Id, Server, UserName, Source, AppCode, "
                "LoginTime, Since, LastStatement, Heartbeat) values ($1, $2, $3, $4, $5, $6, $7, "
                "$8, $9)",
                {id, server, user, "192.0.2.7", "A1", "2026-02-03 09:05:07", since, since,
                 heartbeat});
        };
        // The current UTC time, so three rows count as live.
        const std::string now = Now();
        add("s1-1", "s1:3390", "bob", "2026-02-03 09:00:00", now);
        add("s2-1", "s2:3390", "amy", "2026-02-03 08:00:00", now);
        add("s2-2", "s2:3390", "bob", "2026-02-03 10:00:00", now);
        add("dead-1", "s3:3390", "bob", "2026-02-03 07:00:00", "2026-02-03 07:00:00");
    }
    static std::string Now() {
        std::time_t now = std::time(nullptr);
        char text[32];
        // gmtime gives UTC; the formatted text is 19 characters, well within the 32-byte buffer.
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::gmtime(&now));
        return text;
    }
    std::string Ids(std::vector<std::string> words) {
        words.insert(words.begin(), {"session", "list"});
        std::string out = Ok(words), ids;
        // The first tab-separated field of each line followed by a space; the same newline rule as
        // in the session list of the other tests applies.
        for (size_t at = 0; at < out.size(); at = out.find('\n', at) + 1)
            ids += out.substr(at, out.find('\t', at) - at) + " ";
        return ids;
    }
};

TEST_F(AdminSessionTest, ListShowsTheLiveConnectionsOfEveryServer) {
    // Oldest Since first: s2-1 at 08:00, s1-1 at 09:00, s2-2 at 10:00; dead-1 has the earliest
    // Since, at 07:00, but its stale heartbeat keeps it out.
    EXPECT_EQ(Ids({}), "s2-1 s1-1 s2-2 ");  // oldest first; the dead server's row left out
    EXPECT_EQ(Ids({"--user", "bob"}), "s1-1 s2-2 ");
    EXPECT_EQ(Ids({"--user", "nobody"}), "");
    // JSON begins with the row's fields in column order, and a session not yet asked to end shows
    // EndRequested 0.
    const std::string json = Ok({"session", "list", "--user=amy", "--format=json"});
    EXPECT_EQ(json.rfind("[\n {\"Id\": \"s2-1\", \"Server\": \"s2:3390\", \"UserName\": \"amy\", "
                         "\"Source\": \"192.0.2.7\", \"AppCode\": \"A1\", ",
                         0),
              0u)
        << json;
    EXPECT_NE(json.find("\"EndRequested\": 0}"), std::string::npos) << json;
}

TEST_F(AdminSessionTest, EndAsksTheHoldingServer) {
    // Ending a session marks its row with EndRequested = 1; the holding server acts on that mark.
    EXPECT_EQ(Ok({"session", "end", "s2-1"}), "asked the server to end session s2-1\n");
    EXPECT_EQ(Column("select Id from VelmoraLiveSessions where EndRequested = 1"),
              std::vector<std::string>{"s2-1"});
    // A row of a server that died reaches nobody.
    EXPECT_EQ(Run({"session", "end", "dead-1"}).exitCode, 1);
    // For bob only his two live rows count, s1-1 and s2-2; the dead row is not among them.
    EXPECT_EQ(Ok({"session", "end", "--user", "bob"}), "asked the servers to end 2 sessions\n");
    EXPECT_EQ(Column("select Id from VelmoraLiveSessions where EndRequested = 1 order by Id"),
              (std::vector<std::string>{"s1-1", "s2-1", "s2-2"}));
    // A user with no live sessions is not an error: zero sessions, exit 0.
    EXPECT_EQ(Ok({"session", "end", "--user", "nobody"}), "asked the servers to end 0 sessions\n");
}

TEST_F(AdminOperatorTest, CascadeRemovesWhatRefersToTheRow) {
    // Removing rdp with --cascade removes the users on it, amy and bob, with their grants; the
    // apps themselves stay.
    EXPECT_EQ(Ok({"winuser", "remove", "rdp", "--cascade"}), "removed users: amy, bob\n");
    EXPECT_TRUE(Column("select UserName from TSUsers").empty());
    EXPECT_TRUE(Column("select UserName from TSUserApps").empty());
    EXPECT_EQ(Column("select UserName from TSWinUsers"), std::vector<std::string>{"spare"});
    EXPECT_EQ(Column("select AppCode from TSApps order by AppCode"),
              (std::vector<std::string>{"A1", "B2"}));

    Ok({"user", "add", "cy", "--win-user", "spare", "--password", "p"});
    Ok({"grant", "cy", "A1"});
    Ok({"grant", "cy", "B2"});
    // Removing A1 with --cascade removes only its grants, so cy's B2 grant remains.
    EXPECT_EQ(Ok({"app", "remove", "A1", "--cascade"}), "removed the grants of: cy\n");
    EXPECT_EQ(Column("select AppCode from TSUserApps"), std::vector<std::string>{"B2"});
    Ok({"revoke", "cy", "B2"});
    // With nothing referring to it, remove needs no --cascade and prints nothing.
    EXPECT_EQ(Ok({"app", "remove", "B2"}), "");  // nothing refers to it any more
    Ok({"user", "remove", "cy"});
    EXPECT_EQ(Ok({"winuser", "remove", "spare"}), "");
    EXPECT_TRUE(Column("select AppCode from TSApps").empty());
    EXPECT_TRUE(Column("select UserName from TSWinUsers").empty());
}

// Adds four log rows with keys 1, 2, 3 and 0, whose values hold non-ASCII text, a tab, a comma
// with quotes and a newline; three have a NULL logout time.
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
        db->Run(insert,
                {int64_t{2}, "amy", "Tab\there", "2026-02-01 00:00:00", "PC2", std::monostate{}});
        db->Run(insert,
                {int64_t{3}, "bob", "a,\"b\"", "2026-02-28 12:00:00", "PC3", std::monostate{}});
        db->Run(insert, {int64_t{0}, "bob", "E", "2026-03-01 00:00:00", "PC\n4", std::monostate{}});
    }
    // The keys of the listed rows, in order.
    std::string Keys(std::vector<std::string> words) {
        words.insert(words.begin(), {"log", "list"});
        // The first tab-separated field, the UserId, of each listed row followed by a space.
        std::string out = Ok(words), keys;
        for (size_t at = 0; at < out.size(); at = out.find('\n', at) + 1)
            keys += out.substr(at, out.find('\t', at) - at) + " ";
        return keys;
    }
};

TEST_F(AdminLogTest, ListFiltersByTimeAndUser) {
    // Rows come in login order, so key 0 is last. A date-only --until takes in that whole day: the
    // row at noon on it is listed. --since takes a time to the second and includes it; a T between
    // date and time is accepted too.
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
    // The plain format escapes tab and newline as backslash sequences, keeps quotes and commas as
    // they are, and shows a NULL logout as an empty field.
    EXPECT_EQ(Ok({"log", "list", "--since", "2026-02-01"}),
              "2\tamy\tTab\\there\t2026-02-01 00:00:00\tPC2\t\n"
              "3\tbob\ta,\"b\"\t2026-02-28 12:00:00\tPC3\t\n"
              "0\tbob\tE\t2026-03-01 00:00:00\tPC\\n4\t\n");
    EXPECT_EQ(Ok({"log", "list", "--until", "2026-02-01", "--format", "csv"}),
              "UserId,UserName,AppName,LoginTime,ComputerName,LogoutTime\r\n"
              "1,bob,记事本,2026-01-31 23:59:59,PC1,2026-02-01 01:00:00\r\n"
              "2,amy,Tab\there,2026-02-01 00:00:00,PC2,\r\n");
    // CSV encloses a field holding a comma, quote or newline in quotes and doubles each inner
    // quote; a tab is left raw.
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
    // Only rows logged in strictly before the bound go: the row at midnight exactly stays, so one
    // is removed.
    EXPECT_EQ(Ok({"log", "prune", "--before", "2026-02-01"}), "removed 1 sessions\n");
    EXPECT_EQ(Keys({}), "2 3 0 ");
    // A bound one second after noon takes the midnight and noon rows, two in all.
    EXPECT_EQ(Ok({"log", "prune", "--before=2026-02-28 12:00:01"}), "removed 2 sessions\n");
    EXPECT_EQ(Keys({}), "0 ");
    // The last row sits exactly on the bound, so nothing is removed and the count is 0.
    EXPECT_EQ(Ok({"log", "prune", "--before", "2026-03-01"}), "removed 0 sessions\n");
}

// --db, then VELMORA_DB, then the db line of the configuration file.
TEST_F(AdminOperatorTest, TheDatabaseComesFromDbTheEnvironmentOrTheConfiguration) {
    EnvironmentGuard guard;
    ProcessResult missing = Admin({"user", "list"});
    // With no source at all the command is a usage error, code 2.
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("no database: give --db URL or --config FILE, or set VELMORA_DB"),
              std::string::npos)
        << missing.err;

    const std::string users = "amy\trdp\thash\nbob\trdp\thash\n";
    TempDir other;
    const std::string otherUrl = NewDatabaseUrl(other);
    AdminOk({"init", "--db", otherUrl});
    const fs::path config = dir_ / "appserver.conf";
    // The db line has spaces around the '=' and the value, which are trimmed; a commented-out db
    // line is ignored.
    WriteFile(config, "# the server's file\nlisten = 127.0.0.1:3390\n  db =  " + url_ +
                          "  \n#db = sqlite:/nowhere\n");
    WriteFile(dir_ / "no-db.conf", "listen = 127.0.0.1:3390\n");
    struct Case {
        std::vector<std::string> words;
        const char* environment;  // VELMORA_DB, or nullptr
        std::string out;
        int exitCode;
    };
    // The other database has no users, so an empty stdout shows it was the one used. Precedence:
    // --db over VELMORA_DB over the configuration file's db line; a missing file or one with no db
    // line is exit 1.
    const std::vector<Case> cases = {
        {{"--config", config.string()}, nullptr, users, 0},
        {{"--config=" + config.string()}, otherUrl.c_str(), "", 0},  // the environment wins
        {{"--db", otherUrl, "--config", config.string()}, nullptr, "", 0},
        {{}, url_.c_str(), users, 0},
        {{"--db=" + otherUrl}, url_.c_str(), "", 0},  // an option wins over the environment
        {{"--config", (dir_ / "none.conf").string()}, nullptr, "", 1},
        {{"--config", (dir_ / "no-db.conf").string()}, nullptr, "", 1},
    };
    for (const auto& c : cases) {
        if (c.environment)
            setenv("VELMORA_DB", c.environment, 1);
        else
            unsetenv("VELMORA_DB");
        std::vector<std::string> words = {"user", "list"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        ProcessResult result = Admin(words);
        EXPECT_EQ(result.exitCode, c.exitCode) << Words(words) << result.err;
        EXPECT_EQ(result.out, c.out) << Words(words);
    }
    unsetenv("VELMORA_DB");
    // A configuration file that cannot be read is named in the error.
    ProcessResult unreadable = Admin({"user", "list", "--config", (dir_ / "none.conf").string()});
    EXPECT_NE(unreadable.err.find("cannot read the configuration file " +
                                  (dir_ / "none.conf").string() + ": No such file or directory"),
              std::string::npos)
        << unreadable.err;
}

TEST_F(AdminOperatorTest, BackupCopiesASqliteDatabaseAndPointsPostgresToPgDump) {
    const fs::path copy = dir_ / "backup" / "copy.db";
    fs::create_directory(dir_ / "backup");
    ProcessResult result = Run({"backup", "--to", copy.string()});
    // On a non-SQLite backend backup refuses, points to pg_dump and writes no file.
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
    // The copy is made readable by its owner only.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Taken while a server holds the database open; the new copy replaces the old one.
    AppServerProcess server(url_);
    Ok({"app", "add", "C3", "--name", "Three"});
    // A backup while a server holds the database open, over the earlier copy, still matches the
    // database including the new app.
    ASSERT_EQ(Run({"backup", "--to=" + copy.string()}).exitCode, 0);
    EXPECT_EQ(Snapshot("sqlite:" + copy.string()), Snapshot(url_));

    // A folder that does not exist: refused, and nothing is left behind.
    ProcessResult refused = Run({"backup", "--to", (dir_ / "none" / "x.db").string()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("none/x.db"), std::string::npos) << refused.err;
    // A backup onto the database's own file is refused.
    ProcessResult itself = Run({"backup", "--to", url_.substr(7)});
    EXPECT_EQ(itself.exitCode, 1);
    // Neither refusal leaves a ".partial" file in the backup folder.
    for (const auto& entry : fs::directory_iterator(dir_ / "backup"))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);
}

}  // namespace
}  // namespace velmora::testing
