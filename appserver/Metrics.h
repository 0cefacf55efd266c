#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "appserver/StatementParser.h"

namespace prometheus {
class Counter;
class Gauge;
class Histogram;
class Registry;
}  // namespace prometheus

namespace velmora::appserver {

// Where a connection stands: the TLS handshake and the hello not yet done, greeted but not
// signed in, signed in.
enum class ConnectionPhase { Opening, Greeted, SignedIn };

// What the server counts for Prometheus: connections by phase, sign-ins by outcome, password
// checks waiting, statement latency by kind, database errors, TLS handshakes and live sessions.
// Counting is cheap and safe from any thread (atomic counters); Exposition() renders the text
// format on a scrape. The live sessions and the password checks waiting are read from their
// owners at the scrape.
class ServerMetrics {
  public:
    enum class SignIn { Succeeded, Failed, Unchecked };

    ServerMetrics();
    ~ServerMetrics();
    ServerMetrics(const ServerMetrics&) = delete;
    ServerMetrics& operator=(const ServerMetrics&) = delete;

    void SignInConcluded(SignIn outcome);
    void SignInPaced();  // an account query held by the pace before its check
    void StatementAnswered(StatementKind kind, std::chrono::steady_clock::duration took);
    void DatabaseFailed(bool unavailable);
    void TlsHandshake(bool completed);

    // Read at each scrape.
    void WatchSessions(std::function<double()> read);
    void WatchChecksWaiting(std::function<double()> read);

    // Every metric in the Prometheus text format (version 0.0.4).
    std::string Exposition();

  private:
    friend class PhaseGauge;
    prometheus::Gauge& Connections(ConnectionPhase phase) { return *connections_[Index(phase)]; }
    static size_t Index(ConnectionPhase phase) { return static_cast<size_t>(phase); }

    std::shared_ptr<prometheus::Registry> registry_;
    std::array<prometheus::Gauge*, 3> connections_{};
    std::array<prometheus::Counter*, 3> signIns_{};
    prometheus::Counter* paced_ = nullptr;
    std::vector<prometheus::Histogram*> statements_;  // by StatementKind
    std::array<prometheus::Counter*, 2> databaseErrors_{};
    std::array<prometheus::Counter*, 2> tlsHandshakes_{};
    prometheus::Gauge* sessionsGauge_ = nullptr;
    prometheus::Gauge* checksGauge_ = nullptr;
    std::mutex watchMutex_;
    std::function<double()> sessions_;
    std::function<double()> checksWaiting_;
};

// A connection's place in the connections-by-phase gauge: counted in one phase from birth,
// moved as it advances, and taken out once it leaves (or at destruction at the latest).
class PhaseGauge {
  public:
    explicit PhaseGauge(ServerMetrics& metrics);
    ~PhaseGauge() { Leave(); }
    PhaseGauge(const PhaseGauge&) = delete;
    PhaseGauge& operator=(const PhaseGauge&) = delete;

    void Enter(ConnectionPhase phase);
    void Leave();

  private:
    ServerMetrics& metrics_;
    ConnectionPhase phase_ = ConnectionPhase::Opening;
    bool counted_ = true;
};

}  // namespace velmora::appserver
