/*
 * Declares every velmora-appserver option once, in a table built lazily from a default
 * ServerSettings, so each row's default is the struct's own value. ParseServerOptions parses the
 * arguments, answering only VELMORA_DB from the environment, then picks one action in a fixed
 * order: help, check-config, version, run. For check-config and run, SettingsFrom turns the parsed
 * values back into a ServerSettings. It converts each row's unit (milliseconds, seconds, days) and
 * applies the checks that span several options, raising OptionsError on a fault.
 */
#include "appserver/ServerOptions.h"

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "unknown"
#endif

namespace velmora::appserver {

using options::Kind;
using options::Row;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// Sets a row's fallback text; used for log-level, whose default is a name produced by LogLevelName
// rather than a number.
options::Row Defaulted(options::Row row, std::string fallback) {
    row.fallback = std::move(fallback);
    return row;
}

// duration_cast truncates toward zero: 300000 ms gives 300, and 1500 ms would give 1, so a
// sub-second default would show as a smaller number of seconds.
template <typename Duration>
long long Seconds(Duration duration) {
    return std::chrono::duration_cast<seconds>(duration).count();
}

// The same for rows that take milliseconds; a default already in milliseconds passes through
// unchanged.
template <typename Duration>
long long Milliseconds(Duration duration) {
    return std::chrono::duration_cast<milliseconds>(duration).count();
}

// Every option of velmora-appserver, one row each; the defaults are those of ServerSettings.
options::OptionTable MakeTable() {
    using namespace options;
    // All defaults below are read from this default-constructed struct and its SignInSettings, so
    // changing a default in ServerSettings changes the table and the help text with it.
    const ServerSettings d;
    const SignInSettings& s = d.signIn;
    // The common upper bound for both connection caps; the descriptor limit lowers the effective
    // total later, at server start.
    const long long kMostConnections = 10'000'000;
    // One row a line or two, as the table it is.
    // clang-format off
    std::vector<Row> rows = {
        EndpointRow("listen", 0, d.host + ":" + std::to_string(d.port),
                    "address and port to accept clients on"),
        TextRow("db", "URL", "database: sqlite:PATH or postgresql://...",
                CommandLine | ConfigFile | Environment, "VELMORA_DB"),
        WholeRow("threads", 1, 256, d.threads, "socket threads"),
        WholeRow("db-pool", 1, 256, d.dbPool,
                 "database connections, and threads for statements that may block"),
        WholeRow("frame-timeout-ms", 1, 3600 * 1000, Milliseconds(d.frameTimeout),
                 "time for the hello, and for the rest of a frame once it began"),
        WholeRow("signin-timeout", 1, 24 * 3600, Seconds(d.signInTimeout),
                 "seconds a connection has to sign in before it is closed"),
        WholeRow("statement-timeout", 0, 3600, Seconds(d.statementTimeout),
                 "seconds a PostgreSQL statement may take (0: no limit)"),
        WholeRow("shutdown-grace", 0, 3600, Seconds(d.shutdownGrace),
                 "seconds to answer the statements received after SIGTERM"),
        WholeRow("max-connections", 1, kMostConnections, static_cast<long long>(d.limits.total),
                 "open connections in all (also bounded by the descriptor limit)"),
        WholeRow("max-connections-per-address", 1, kMostConnections,
                 static_cast<long long>(d.limits.perAddress),
                 "open connections from one source: an IPv4 address (or its prefix, see "
                 "--source-prefix-ipv4) or an IPv6 /64"),
        WholeRow("source-prefix-ipv4", 8, 32, d.session.ipv4PrefixBits,
                 "bits of an IPv4 address that make one source for the caps (24: its /24)"),
        WholeRow("max-signed-in-per-account", 1, 10000, static_cast<long long>(d.perAccount),
                 "signed-in connections of one account; a further sign-in closes its oldest"),
        WholeRow("idle-timeout", 1, 30 * 24 * 3600, Seconds(d.idleTimeout),
                 "seconds a signed-in connection may stay without a statement"),
        WholeRow("login-rows-per-connection", 1, 10000, d.session.loginRows,
                 "login rows one connection may insert"),
        WholeRow("check-threads", 1, 64, d.checkThreads,
                 "threads that check passwords, apart from the database statements"),
        WholeRow("check-queue", 1, 100000, static_cast<long long>(d.checkQueue),
                 "password checks of unknown sources waiting; beyond, 'not found' unchecked"),
        TextRow("proxy-from", "ADDR[/PREFIX],...",
                "balancers (HAProxy with send-proxy-v2) whose connections must begin with a "
                "PROXY header naming the client; none by default: no header is taken from anyone"),
        TextRow("tls-cert", "FILE", "PEM certificate (chain): the listener speaks TLS 1.3 only"),
        TextRow("tls-key", "FILE", "PEM private key of --tls-cert"),
        WholeRow("guess-address-threshold", 1, 1'000'000, s.addressThreshold,
                 "failed sign-ins from one address before its sign-ins are paced"),
        WholeRow("guess-user-threshold", 1, 1'000'000, s.cap.userThreshold,
                 "failed sign-ins for one user name (from any address) before its guesses are "
                 "capped for sources it never signed in from"),
        WholeRow("guess-check-every-ms", 1, 3'600'000, Milliseconds(s.cap.checkEvery),
                 "a capped name's password is checked at most once per this, at first"),
        WholeRow("guess-check-every-most-ms", 1, 24 * 3'600'000, Milliseconds(s.cap.checkEveryMost),
                 "... growing to once per this while the guessing goes on"),
        WholeRow("guess-hold-ms", 0, 20000, Milliseconds(s.cap.hold),
                 "every reply to a capped name from an unknown source, right or wrong, goes "
                 "this long after its query"),
        WholeRow("known-source-days", 1, 3650, s.cap.knownFor.count() / 24,
                 "days a source stays known for an account after it signed in from there"),
        WholeRow("guess-delay-ms", 1, 20000, Milliseconds(s.firstDelay),
                 "the pace at the threshold, doubled by each further failure"),
        WholeRow("guess-max-delay-ms", 1, 20000, Milliseconds(s.maxDelay),
                 "the longest a sign-in reply is held (inside the client's 30 s)"),
        WholeRow("guess-forget-ms", 1, 3'600'000, Milliseconds(s.forgetEvery),
                 "one remembered failure of an address or a user name is forgotten per this time"),
        EndpointRow("http", 0, "",
                    "address and port of /healthz and /metrics (none by default; keep it on "
                    "loopback or a management network)"),
        WholeRow("session-heartbeat-ms", 0, 20'000, Milliseconds(d.liveSessions.heartbeat),
                 "how often the live sessions table is brought up to date (0: not written)"),
        Defaulted(TextRow("log-level", "LEVEL",
                          "the least severe lines written: error, warning, notice or info"),
                  LogLevelName(d.logLevel)),
        TextRow("config", "FILE", "configuration file", CommandLine),
        SwitchRow("check-config",
                  "check the --config file (default " + std::string(kDefaultConfigFile) +
                      ") and its TLS pair, then exit: 0 when it is good, 1 naming the fault"),
        SwitchRow("version", "print the version and exit"),
        SwitchRow("help", "print this help and exit"),
    };
    // clang-format on
    return {"velmora-appserver", "[--config FILE] [options]", std::move(rows)};
}

// Each value is read in the unit its row's name states and converted back into the field's
// duration type; a mismatch here (e.g. seconds() on a "-ms" row) would scale the setting by 1000.
ServerSettings SettingsFrom(const options::Values& given) {
    ServerSettings settings;
    Endpoint listen = given.EndpointOf("listen");
    settings.host = listen.host;
    settings.port = listen.port;
    settings.threads = static_cast<int>(given.Whole("threads"));
    settings.dbPool = static_cast<int>(given.Whole("db-pool"));
    // The only timeout given in milliseconds; signin, statement, shutdown and idle timeouts are
    // given in seconds.
    settings.frameTimeout = milliseconds(given.Whole("frame-timeout-ms"));
    settings.signInTimeout = seconds(given.Whole("signin-timeout"));
    settings.statementTimeout = seconds(given.Whole("statement-timeout"));
    settings.shutdownGrace = seconds(given.Whole("shutdown-grace"));
    settings.limits.total = static_cast<size_t>(given.Whole("max-connections"));
    settings.limits.perAddress = static_cast<size_t>(given.Whole("max-connections-per-address"));
    settings.session.ipv4PrefixBits = static_cast<int>(given.Whole("source-prefix-ipv4"));
    settings.perAccount = static_cast<size_t>(given.Whole("max-signed-in-per-account"));
    settings.idleTimeout = seconds(given.Whole("idle-timeout"));
    settings.session.loginRows = static_cast<int>(given.Whole("login-rows-per-connection"));
    settings.checkThreads = static_cast<int>(given.Whole("check-threads"));
    settings.checkQueue = static_cast<size_t>(given.Whole("check-queue"));

    // Left unset unless given, so the server builds no HTTP listener by default.
    if (given.Given("http")) settings.http = given.EndpointOf("http");
    settings.liveSessions.heartbeat = milliseconds(given.Whole("session-heartbeat-ms"));
    // The row's fallback is the default's name, so this fails only for a name the user supplied,
    // and the error names where that value came from.
    auto level = ParseLogLevel(given.Text("log-level"));
    if (!level)
        throw OptionsError(given.Source("log-level") +
                           ": log-level needs error, warning, notice or info");
    settings.logLevel = *level;

    SignInSettings& signIn = settings.signIn;
    signIn.addressThreshold = static_cast<int>(given.Whole("guess-address-threshold"));
    signIn.cap.userThreshold = static_cast<int>(given.Whole("guess-user-threshold"));
    signIn.cap.checkEvery = milliseconds(given.Whole("guess-check-every-ms"));
    signIn.cap.checkEveryMost = milliseconds(given.Whole("guess-check-every-most-ms"));
    signIn.cap.hold = milliseconds(given.Whole("guess-hold-ms"));
    // Days become hours, the unit the table divides back by: 30 days becomes
    // std::chrono::hours(720), which the table shows as 720 / 24 = 30.
    signIn.cap.knownFor = std::chrono::hours(24 * given.Whole("known-source-days"));
    signIn.firstDelay = milliseconds(given.Whole("guess-delay-ms"));
    signIn.maxDelay = milliseconds(given.Whole("guess-max-delay-ms"));
    signIn.forgetEvery = milliseconds(given.Whole("guess-forget-ms"));
    // One option drives both forgetting rates, the per-address pacing and the per-name cap.
    signIn.cap.forgetEvery = signIn.forgetEvery;

    // Checked only after the other options have been read, so a faulty log-level is reported
    // before a missing database.
    if (!given.Given("db"))
        throw OptionsError("no database: give --db, db in the configuration file, or VELMORA_DB");
    settings.databaseUrl = given.Text("db");
    if (given.Given("proxy-from")) {
        try {
            // Parse errors become OptionsError prefixed with the option's source, matching the
            // other faults the caller reports.
            settings.proxyFrom = ProxySources::Parse(given.Text("proxy-from"));
        } catch (const std::invalid_argument& fault) {
            throw OptionsError(given.Source("proxy-from") + ": proxy-from: " + fault.what());
        }
    }
    // Exactly one of the pair being given is refused; neither means plain TCP.
    if (given.Given("tls-cert") != given.Given("tls-key"))
        throw OptionsError("--tls-cert and --tls-key go together");
    if (given.Given("tls-cert")) {
        settings.tlsCertificate = given.Text("tls-cert");
        settings.tlsKey = given.Text("tls-key");
    }
    return settings;
}

}  // namespace

// Built on the first call and shared by every later one; static local initialisation is
// thread-safe in C++11 and later.
const options::OptionTable& ServerOptionTable() {
    static const options::OptionTable table = MakeTable();
    return table;
}

ParsedOptions ParseServerOptions(const std::vector<std::string>& arguments,
                                 const char* databaseFromEnvironment) {
    const options::OptionTable& table = ServerOptionTable();
    // Only VELMORA_DB is answered from the environment, with the value the caller passed in; any
    // other variable is reported as unset.
    options::Values given = table.Parse(arguments, [&](const std::string& variable) {
        return variable == "VELMORA_DB" ? databaseFromEnvironment : nullptr;
    });
    // Help wins over every other switch and needs no database, since SettingsFrom is never called
    // on this path.
    if (given.Switch("help")) return {ParsedOptions::Action::Help, {}, table.Help()};
    // A check reads the installed file unless told another; it checks what a start would read.
    if (given.Switch("check-config") && !given.Given("config")) {
        std::vector<std::string> withFile = arguments;
        withFile.insert(withFile.end(), {"--config", kDefaultConfigFile});
        return ParseServerOptions(withFile, databaseFromEnvironment);
    }
    if (given.Switch("check-config"))
        return {ParsedOptions::Action::CheckConfig, SettingsFrom(given), given.Text("config")};
    // Version comes only after help and check-config, so combining it with either of those does
    // not print the version.
    if (given.Switch("version"))
        return {ParsedOptions::Action::Version,
                {},
                std::string("velmora-appserver ") + VELMORA_VERSION + "\n"};
    // The default action; the settings must be complete, so a missing database throws here.
    return {ParsedOptions::Action::Run, SettingsFrom(given), ""};
}

}  // namespace velmora::appserver
