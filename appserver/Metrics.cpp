/*
 * Builds every Prometheus family in one registry at construction and keeps raw pointers to their
 * children, so each later count is an index lookup and an atomic update. Enum values are used
 * directly as indexes, so the order of the labelled children added here must follow the order of
 * the enums in the header. Watched readers are called under a mutex only when Exposition
 * serializes the registry. PhaseGauge moves one connection's unit among the three phase gauges.
 */
#include "appserver/Metrics.h"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <sstream>

namespace velmora::appserver {

namespace {

// A label for each statement kind; both forms of the logout update count as one.
const char* KindLabel(StatementKind kind) {
    // There is no default case, so a value that no case names leaves the switch and is labelled
    // other.
    switch (kind) {
        case StatementKind::AccountQuery:
            return "account_query";
        case StatementKind::WinAccountQuery:
            return "win_account_query";
        case StatementKind::CatalogueQuery:
            return "catalogue_query";
        case StatementKind::ApplicationQuery:
            return "application_query";
        case StatementKind::LoginRowInsert:
            return "login_row_insert";
        case StatementKind::LogoutUpdate:
        case StatementKind::LogoutUpdateNarrowed:
            return "logout_update";
    }
    return "other";
}

// StatementAnswered indexes statements_ by kind, so every kind it may receive must be listed here.
constexpr StatementKind kKinds[] = {
    StatementKind::AccountQuery,         StatementKind::WinAccountQuery,
    StatementKind::CatalogueQuery,       StatementKind::ApplicationQuery,
    StatementKind::LoginRowInsert,       StatementKind::LogoutUpdate,
    StatementKind::LogoutUpdateNarrowed,
};

// From a cached query (well under a millisecond) to a sign-in's password check and a
// database that keeps a statement until its time-out.
const prometheus::Histogram::BucketBoundaries kLatencyBuckets = {
    0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};

}  // namespace

ServerMetrics::ServerMetrics() : registry_(std::make_shared<prometheus::Registry>()) {
    auto& connections = prometheus::BuildGauge()
                            .Name("velmora_connections")
                            .Help("Open client connections by phase")
                            .Register(*registry_);
    // The order matches ConnectionPhase: Opening, Greeted and SignedIn take indexes 0, 1 and 2,
    // which Connections() looks up.
    connections_ = {&connections.Add({{"phase", "opening"}}),
                    &connections.Add({{"phase", "greeted"}}),
                    &connections.Add({{"phase", "signed_in"}})};

    auto& signIns = prometheus::BuildCounter()
                        .Name("velmora_sign_ins_total")
                        .Help(
                            "Account queries answered, by outcome (unchecked: answered as "
                            "not found without a check)")
                        .Register(*registry_);
    // The order matches ServerMetrics::SignIn, whose values index signIns_ in SignInConcluded.
    signIns_ = {&signIns.Add({{"outcome", "succeeded"}}), &signIns.Add({{"outcome", "failed"}}),
                &signIns.Add({{"outcome", "unchecked"}})};
    paced_ = &prometheus::BuildCounter()
                  .Name("velmora_sign_ins_paced_total")
                  .Help("Account queries held by the guessing pace before their check")
                  .Register(*registry_)
                  .Add({});

    auto& statements = prometheus::BuildHistogram()
                           .Name("velmora_statement_duration_seconds")
                           .Help("Time from a statement's arrival to its reply, by kind")
                           .Register(*registry_);
    // The vector grows to the largest listed kind's value plus one, and slots for unlisted kinds
    // stay null. Both logout kinds are added with the same label set.
    for (StatementKind kind : kKinds) {
        size_t index = static_cast<size_t>(kind);
        if (statements_.size() <= index) statements_.resize(index + 1, nullptr);
        statements_[index] = &statements.Add({{"kind", KindLabel(kind)}}, kLatencyBuckets);
    }

    auto& errors = prometheus::BuildCounter()
                       .Name("velmora_database_errors_total")
                       .Help("Database calls that failed (unavailable: not reachable)")
                       .Register(*registry_);
    // Index 0 is unavailable and index 1 is other, the mapping DatabaseFailed uses.
    databaseErrors_ = {&errors.Add({{"kind", "unavailable"}}), &errors.Add({{"kind", "other"}})};

    auto& handshakes = prometheus::BuildCounter()
                           .Name("velmora_tls_handshakes_total")
                           .Help("TLS handshakes of client connections, by result")
                           .Register(*registry_);
    // Index 0 is completed and index 1 is failed, as TlsHandshake picks them.
    tlsHandshakes_ = {&handshakes.Add({{"result", "completed"}}),
                      &handshakes.Add({{"result", "failed"}})};

    sessionsGauge_ = &prometheus::BuildGauge()
                          .Name("velmora_sessions")
                          .Help("Signed-in connections this server records as live sessions")
                          .Register(*registry_)
                          .Add({});
    checksGauge_ = &prometheus::BuildGauge()
                        .Name("velmora_password_checks_waiting")
                        .Help("Password checks waiting in the queue of the check pool")
                        .Register(*registry_)
                        .Add({});
}

ServerMetrics::~ServerMetrics() = default;

void ServerMetrics::SignInConcluded(SignIn outcome) {
    signIns_[static_cast<size_t>(outcome)]->Increment();
}

void ServerMetrics::SignInPaced() {
    paced_->Increment();
}

void ServerMetrics::StatementAnswered(StatementKind kind,
                                      std::chrono::steady_clock::duration took) {
    // The duration is converted to seconds as a double, the unit of the buckets; for example 1500
    // µs is observed as 0.0015, which falls in the 0.0025 bucket.
    statements_[static_cast<size_t>(kind)]->Observe(std::chrono::duration<double>(took).count());
}

void ServerMetrics::DatabaseFailed(bool unavailable) {
    databaseErrors_[unavailable ? 0 : 1]->Increment();
}

void ServerMetrics::TlsHandshake(bool completed) {
    tlsHandshakes_[completed ? 0 : 1]->Increment();
}

// This replaces any earlier reader, and the mutex keeps the swap apart from Exposition calling it.
void ServerMetrics::WatchSessions(std::function<double()> read) {
    std::lock_guard lock(watchMutex_);
    sessions_ = std::move(read);
}

void ServerMetrics::WatchChecksWaiting(std::function<double()> read) {
    std::lock_guard lock(watchMutex_);
    checksWaiting_ = std::move(read);
}

std::string ServerMetrics::Exposition() {
    {
        std::lock_guard lock(watchMutex_);
        // Readers run under watchMutex_, so a reader must not call WatchSessions or
        // WatchChecksWaiting. An unset reader leaves its gauge at its last value, which is zero at
        // first.
        if (sessions_) sessionsGauge_->Set(sessions_());
        if (checksWaiting_) checksGauge_->Set(checksWaiting_());
    }
    std::ostringstream text;
    // Collect takes every family in the registry, and the serializer writes them as text.
    prometheus::TextSerializer().Serialize(text, registry_->Collect());
    return text.str();
}

// A new connection counts in Opening from construction.
PhaseGauge::PhaseGauge(ServerMetrics& metrics) : metrics_(metrics) {
    metrics_.Connections(phase_).Increment();
}

void PhaseGauge::Enter(ConnectionPhase phase) {
    // Nothing moves after Leave or when the phase is unchanged. Each change lowers the old phase
    // before raising the new one, so every counted connection adds exactly one across the phases.
    if (!counted_ || phase == phase_) return;
    metrics_.Connections(phase_).Decrement();
    phase_ = phase;
    metrics_.Connections(phase_).Increment();
}

void PhaseGauge::Leave() {
    // The flag makes the destructor's call after an explicit Leave do nothing, so a connection is
    // never decremented twice.
    if (!counted_) return;
    counted_ = false;
    metrics_.Connections(phase_).Decrement();
}

}  // namespace velmora::appserver
