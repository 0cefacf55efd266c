// How velmora-appserver is configured and how it behaves as a systemd service.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>

#include <cstdlib>
#include <thread>

#include "appserver/ServerOptions.h"
#include "tests/appserver/Backend.h"
#include "tests/appserver/ServerFixture.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using appserver::ParseServerOptions;

// Which source gives the database URL and the listen address: the command line over the
// configuration file over VELMORA_DB.
TEST(ServerOptionsTest, CommandLineWinsOverFileAndFileOverEnvironment) {
    TempDir dir;
    // Each case that has file text rewrites this one path before it parses. Cases with no file
    // text pass no --config, so the file left by an earlier case is never read.
    const std::string config = (dir / "appserver.conf").string();
    struct Case {
        std::string what;
        std::vector<std::string> arguments;
        std::string file;  // empty: no --config
        // Passed to ParseServerOptions as the VELMORA_DB value; nullptr means the variable is
        // unset.
        const char* environment;
        std::string database, host;
        int port;
    };
    const Case cases[] = {
        {"environment only", {}, "", "sqlite:/env.db", "sqlite:/env.db", "0.0.0.0", 3390},
        {"option over environment",
         {"--db", "sqlite:/opt.db"},
         "",
         "sqlite:/env.db",
         "sqlite:/opt.db",
         "0.0.0.0",
         3390},
        {"--name=value form",
         {"--db=sqlite:/eq.db", "--listen=127.0.0.1:7000"},
         "",
         nullptr,
         "sqlite:/eq.db",
         "127.0.0.1",
         7000},
        {"file over environment",
         {},
         "db = sqlite:/file.db\nlisten = 10.0.0.1:4000\n",
         "sqlite:/env.db",
         "sqlite:/file.db",
         "10.0.0.1",
         4000},
        {"option over file",
         {"--db", "sqlite:/opt.db", "--listen", "[::1]:5000"},
         "# a comment\ndb = sqlite:/file.db\nlisten = 10.0.0.1:4000\n",
         "sqlite:/env.db",
         "sqlite:/opt.db",
         "::1",
         5000},
        {"file without db, environment fills it",
         {},
         "threads = 3\n",
         "sqlite:/env.db",
         "sqlite:/env.db",
         "0.0.0.0",
         3390},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        if (!c.file.empty()) {
            WriteFile(config, c.file);
            // --config is put before the case's own options, so "option over file" shows that
            // command-line values win even though the file is named first.
            arguments.insert(arguments.begin(), {"--config", config});
        }
        auto parsed = ParseServerOptions(arguments, c.environment);
        // The case label is appended so a failure shows which row broke.
        EXPECT_EQ(parsed.settings.databaseUrl, c.database) << c.what;
        EXPECT_EQ(parsed.settings.host, c.host) << c.what;
        EXPECT_EQ(parsed.settings.port, c.port) << c.what;
    }
}

// Every rejected input must throw OptionsError, and its message must contain the word that tells
// the operator what is wrong: the option, the file key, the file path or the expected form.
TEST(ServerOptionsTest, FaultsAreNamed) {
    TempDir dir;
    const std::string config = (dir / "appserver.conf").string();
    // db is valid here, so the misspelt key "lissten" is the only fault this file can report.
    WriteFile(config, "db = sqlite:/x.db\nlissten = 1.2.3.4:5\n");
    struct Case {
        std::vector<std::string> arguments;
        const char* environment;
        std::string named;
    };
    const Case cases[] = {
        {{}, nullptr, "no database"},
        {{"--config", config}, nullptr, "lissten"},
        {{"--config", (dir / "missing.conf").string()}, nullptr, "missing.conf"},
        {{"--db", "sqlite:/x.db", "--tls-cert", "c.pem"}, nullptr, "--tls-key"},
        {{"--db", "sqlite:/x.db", "--threads", "0"}, nullptr, "--threads"},
        {{"--db", "sqlite:/x.db", "--listen", "host-without-port"}, nullptr, "HOST:PORT"},
        {{"--bogus"}, "sqlite:/x.db", "bogus"},
    };
    // A returned parse is a failure. An exception other than OptionsError escapes the catch and
    // also fails the test.
    for (const auto& c : cases) {
        try {
            ParseServerOptions(c.arguments, c.environment);
            ADD_FAILURE() << "accepted, expected a fault naming " << c.named;
        } catch (const appserver::OptionsError& fault) {
            EXPECT_NE(std::string(fault.what()).find(c.named), std::string::npos) << fault.what();
        }
    }
}

// The example configuration file that the package installs is read as it is.
TEST(ServerOptionsTest, TheShippedConfigurationFileIsValid) {
    // The file is read from the source tree, and no environment value is given, so the database
    // URL can only come from the file.
    auto parsed = ParseServerOptions(
        {"--config", (SourceDir() / "appserver" / "appserver.conf").string()}, nullptr);
    EXPECT_EQ(parsed.settings.databaseUrl, "sqlite:/var/lib/velmora/velmora.db");
    EXPECT_EQ(parsed.settings.host, "0.0.0.0");
    EXPECT_EQ(parsed.settings.port, 3390);
    EXPECT_TRUE(parsed.settings.tlsCertificate.empty());
}

TEST(ServerOptionsTest, VersionIsTheProjectVersion) {
    // The expected text is exactly one line. VELMORA_TEST_VERSION comes from the build, not from
    // this file.
    ProcessResult result = RunProcess({(BinDir() / "velmora-appserver").string(), "--version"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, std::string("velmora-appserver ") + VELMORA_TEST_VERSION + "\n");
}

// Started as systemd starts it: READY=1 once it listens, log lines with priorities and no time
// stamp, SIGHUP logged and survived, STOPPING=1 at SIGTERM.
TEST(ServerServiceTest, NotifiesSystemdLogsForTheJournalAndSurvivesSighup) {
    TempDir dir;
    const std::string url = NewDatabaseUrl(dir);
    SeedInstallation(url);
    const std::string socketPath = (dir / "notify").string();
    // This datagram socket receives what the server sends to NOTIFY_SOCKET, as a systemd
    // notification socket would.
    int notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(bind(notify, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Waits up to limit for one datagram. A timeout, an error or an empty datagram returns "", so
    // a missing notification fails the comparison instead of hanging the test.
    auto nextMessage = [notify](std::chrono::milliseconds limit) {
        pollfd wait{notify, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(limit.count())) != 1) return std::string();
        char buffer[512];
        ssize_t got = recv(notify, buffer, sizeof buffer, 0);
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
    };

    // The variables are set only around the start, so the child inherits them. Unsetting them
    // afterwards keeps later tests in this process from seeing them.
    setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
    setenv("INVOCATION_ID", "0123456789abcdef0123456789abcdef", 1);
    std::optional<AppServerProcess> server;
    server.emplace(url);
    unsetenv("NOTIFY_SOCKET");
    unsetenv("INVOCATION_ID");

    // READY=1 must be the first datagram and must arrive within 3 s.
    EXPECT_EQ(nextMessage(3s), "READY=1");
    kill(server->Pid(), SIGHUP);
    // Polls the log up to 100 times at 20 ms, about 2 s. The extra 100 ms gives a crash after the
    // log line time to show in Running().
    for (int i = 0; i < 100 && server->Log().find("SIGHUP") == std::string::npos; ++i)
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(server->Running());
    // A new connection must still get a Welcome for its Hello, which shows the listener is still
    // accepting.
    int probe = ConnectRaw(server->Port());
    wire::Hello hello;
    hello.serverName = "VOdavaz.VOdavazDB";
    SendRaw(probe, wire::EncodeFrame(hello));
    auto welcome = ReadFrame(probe, 3s);
    EXPECT_TRUE(welcome && std::holds_alternative<wire::Welcome>(*welcome));
    close(probe);

    EXPECT_EQ(server->Stop(), 0);
    // STOPPING=1 is already queued by the time Stop returns, so a 1 s wait is enough.
    EXPECT_EQ(nextMessage(1s), "STOPPING=1");
    close(notify);
    const std::string log = server->Log();
    EXPECT_NE(log.find("<6>listening on "), std::string::npos) << log;
    EXPECT_NE(log.find("<6>SIGHUP"), std::string::npos) << log;
    // Each line must start with a one-digit priority such as "<6>". A log ending in '\n' yields no
    // empty last line: for "a\n", start becomes 2, which equals the size, and the loop ends.
    for (size_t start = 0; start < log.size();) {
        size_t end = log.find('\n', start);
        std::string line = log.substr(start, end - start);
        EXPECT_TRUE(line.size() > 3 && line[0] == '<' && line[2] == '>') << line;
        EXPECT_EQ(line.find("velmora-appserver:"), std::string::npos) << "a stamp: " << line;
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

}  // namespace
}  // namespace velmora::testing
