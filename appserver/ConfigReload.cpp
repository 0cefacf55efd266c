/*
 * Reports which options differ between the settings a server runs with and those read again,
 * comparing each option as text. A static table pairs every option name with a function that
 * renders its value and a flag for whether a running server takes a new value. CompareSettings
 * walks that table in order, keeps the rows whose text changed and marks each one live only when
 * its flag allows it and, for a tls- option, TLS stays on or stays off. CheckSettingsFiles loads
 * the TLS pair when a certificate is named.
 */
#include "appserver/ConfigReload.h"

#include <functional>

namespace velmora::appserver {

namespace {

// One row of the option table: text renders the option as a string, so every comparison is plain
// string equality whatever the option's type.
struct Setting {
    const char* name;
    std::function<std::string(const ServerSettings&)> text;
    bool live;
};

// The raw count in the duration's own unit, with no conversion.
template <typename Duration>
std::string Count(Duration duration) {
    return std::to_string(duration.count());
}

// Truncates to whole seconds: 1500 ms and 1900 ms both give "1", so a change that stays within one
// second is not reported.
std::string Seconds(std::chrono::milliseconds duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

// Built once on first use; its order is the order of the changes returned. known-source-days
// divides the count by 24, so 36 and 47 both show as 1 and compare equal. An absent http endpoint
// renders as empty text.
const std::vector<Setting>& Settings() {
    using S = ServerSettings;
    // clang-format off
    static const std::vector<Setting> settings = {
        {"listen", [](const S& s) { return Endpoint{s.host, s.port}.Text(); }, false},
        {"db", [](const S& s) { return s.databaseUrl; }, false},
        {"threads", [](const S& s) { return std::to_string(s.threads); }, false},
        {"db-pool", [](const S& s) { return std::to_string(s.dbPool); }, false},
        {"frame-timeout-ms", [](const S& s) { return Count(s.frameTimeout); }, false},
        {"signin-timeout", [](const S& s) { return Seconds(s.signInTimeout); }, false},
        {"statement-timeout", [](const S& s) { return Seconds(s.statementTimeout); }, false},
        {"shutdown-grace", [](const S& s) { return Seconds(s.shutdownGrace); }, true},
        {"max-connections", [](const S& s) { return std::to_string(s.limits.total); }, true},
        {"max-connections-per-address",
         [](const S& s) { return std::to_string(s.limits.perAddress); }, true},
        {"source-prefix-ipv4",
         [](const S& s) { return std::to_string(s.session.ipv4PrefixBits); }, false},
        {"max-signed-in-per-account", [](const S& s) { return std::to_string(s.perAccount); },
         false},
        {"idle-timeout", [](const S& s) { return Seconds(s.idleTimeout); }, false},
        {"login-rows-per-connection",
         [](const S& s) { return std::to_string(s.session.loginRows); }, false},
        {"check-threads", [](const S& s) { return std::to_string(s.checkThreads); }, false},
        {"check-queue", [](const S& s) { return std::to_string(s.checkQueue); }, false},
        {"proxy-from", [](const S& s) { return s.proxyFrom.Text(); }, false},
        {"tls-cert", [](const S& s) { return s.tlsCertificate; }, true},
        {"tls-key", [](const S& s) { return s.tlsKey; }, true},
        {"guess-address-threshold",
         [](const S& s) { return std::to_string(s.signIn.addressThreshold); }, true},
        {"guess-user-threshold",
         [](const S& s) { return std::to_string(s.signIn.cap.userThreshold); }, false},
        {"guess-check-every-ms", [](const S& s) { return Count(s.signIn.cap.checkEvery); }, false},
        {"guess-check-every-most-ms",
         [](const S& s) { return Count(s.signIn.cap.checkEveryMost); }, false},
        {"guess-hold-ms", [](const S& s) { return Count(s.signIn.cap.hold); }, false},
        {"known-source-days",
         [](const S& s) { return std::to_string(s.signIn.cap.knownFor.count() / 24); }, false},
        {"guess-delay-ms", [](const S& s) { return Count(s.signIn.firstDelay); }, true},
        {"guess-max-delay-ms", [](const S& s) { return Count(s.signIn.maxDelay); }, true},
        {"guess-forget-ms", [](const S& s) { return Count(s.signIn.forgetEvery); }, true},
        {"http", [](const S& s) { return s.http ? s.http->Text() : std::string(); }, false},
        {"session-heartbeat-ms",
         [](const S& s) { return Count(s.liveSessions.heartbeat); }, false},
        {"log-level", [](const S& s) { return std::string(LogLevelName(s.logLevel)); }, true},
    };
    // clang-format on
    return settings;
}

}  // namespace

std::vector<SettingChange> CompareSettings(const ServerSettings& running,
                                           const ServerSettings& fresh) {
    // The listener is plain or TLS from its start: turning TLS on or off needs a restart.
    const bool tlsStays = running.tlsCertificate.empty() == fresh.tlsCertificate.empty();
    std::vector<SettingChange> changes;
    for (const Setting& setting : Settings()) {
        std::string was = setting.text(running), now = setting.text(fresh);
        if (was == now) continue;
        // A prefix test: only the tls-cert and tls-key rows match.
        bool tls = std::string(setting.name).rfind("tls-", 0) == 0;
        // If the running server has no certificate and the fresh settings name one, tlsStays is
        // false, so a changed tls-cert is reported as needing a restart.
        changes.push_back({setting.name, was, now, setting.live && (!tls || tlsStays)});
    }
    return changes;
}

// With no certificate named, nothing is loaded; otherwise the pair is loaded and anything Load
// raises reaches the caller.
void CheckSettingsFiles(const ServerSettings& settings) {
    if (!settings.tlsCertificate.empty())
        TlsContext::Load(settings.tlsCertificate, settings.tlsKey);
}

}  // namespace velmora::appserver
