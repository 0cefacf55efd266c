#include "appserver/LiveSessions.h"

#include <sodium.h>
#include <unistd.h>

#include <ctime>
#include <mutex>
#include <unordered_map>

#include "appserver/ServerLog.h"

namespace velmora::appserver {

namespace asio = boost::asio;
using Clock = LiveSessions::Clock;

struct LiveSessions::Entry::Shared {
    struct Row {
        std::string userName, source, appCode, loginTime;
        Clock::time_point since, lastStatement;
        std::function<void()> end;
        unsigned version = 1;  // bumped by every change
        unsigned written = 0;  // the version the database holds; 0: none
        bool sent = false;     // was in a batch: its deletion must be written too
    };
    mutable std::mutex mutex;
    std::unordered_map<std::string, Row> open;
    std::vector<std::string> ended;  // rows to delete
};

// One heartbeat's statements, and what to learn from their results.
struct LiveSessions::Batch {
    std::vector<Statement> statements;
    std::vector<std::pair<std::string, unsigned>> upserted;  // id and the version written
    std::vector<std::string> deleted;
    size_t expected = 0;     // rows of this server once the batch ran
    size_t heartbeat = 0;    // the index of the heartbeat update
    size_t endRequests = 0;  // the index of the query for rows marked to end
};

namespace {

using Row = LiveSessions::Entry::Shared::Row;

constexpr const char* kUpsert =
    "insert into VelmoraLiveSessions (Id, Server, UserName, Source, AppCode, LoginTime, Since, "
    "LastStatement, Heartbeat) values ($1, $2, $3, $4, $5, $6, $7, $8, $9) "
    "on conflict (Id) do update set AppCode = excluded.AppCode, LoginTime = excluded.LoginTime, "
    "LastStatement = excluded.LastStatement, Heartbeat = excluded.Heartbeat";

Param OrNull(const std::string& text) {
    if (text.empty()) return std::monostate{};
    return text;
}

// 64 random bits as 16 hex digits: unique across the servers of one database, short enough to
// type after `session end`.
std::string NewId() {
    unsigned char bytes[8];
    randombytes_buf(bytes, sizeof bytes);
    static const char digits[] = "0123456789abcdef";
    std::string id;
    for (unsigned char byte : bytes) {
        id += digits[byte >> 4];
        id += digits[byte & 15];
    }
    return id;
}

}  // namespace

std::string UtcText(Clock::time_point when) {
    std::time_t seconds = Clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

std::string LiveServerName(int port) {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || !*host)
        std::snprintf(host, sizeof host, "localhost");
    return std::string(host) + ":" + std::to_string(port);
}

LiveSessions::Entry::~Entry() {
    std::lock_guard lock(shared_->mutex);
    auto found = shared_->open.find(id_);
    if (found == shared_->open.end()) return;
    if (found->second.sent) shared_->ended.push_back(id_);
    shared_->open.erase(found);
}

void LiveSessions::Entry::Ran(const ParsedStatement& statement, bool succeeded) {
    auto now = Clock::now();
    std::lock_guard lock(shared_->mutex);
    auto found = shared_->open.find(id_);
    if (found == shared_->open.end()) return;
    Row& row = found->second;
    row.lastStatement = now;
    if (succeeded && statement.kind == StatementKind::ApplicationQuery)
        row.appCode = statement.texts[0];
    // The insert's texts: UserName, AppName, LoginTime, ComputerName.
    if (succeeded && statement.kind == StatementKind::LoginRowInsert)
        row.loginTime = statement.texts[2];
    ++row.version;
}

LiveSessions::LiveSessions(Database& database, asio::io_context& io,
                           asio::thread_pool& blockingPool, Settings settings)
    : database_(database),
      strand_(asio::make_strand(io)),
      blockingPool_(blockingPool),
      timer_(strand_),
      settings_(settings),
      shared_(std::make_shared<Entry::Shared>()) {}

LiveSessions::~LiveSessions() = default;

std::shared_ptr<LiveSessions::Entry> LiveSessions::Open(const std::string& userName,
                                                        const std::string& source,
                                                        std::function<void()> endRequested) {
    std::string id = NewId();
    Row row;
    row.userName = userName;
    row.source = source;
    row.since = row.lastStatement = Clock::now();
    row.end = std::move(endRequested);
    std::lock_guard lock(shared_->mutex);
    shared_->open.emplace(id, std::move(row));
    return std::shared_ptr<Entry>(new Entry(shared_, id));
}

size_t LiveSessions::Count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->open.size();
}

void LiveSessions::Start(const std::string& serverName) {
    serverName_ = serverName;
    if (settings_.heartbeat.count() <= 0) return;
    // The first beat also clears what a crashed run under this name left.
    asio::post(strand_, [this] {
        Batch batch;
        batch.statements.push_back(
            {"delete from VelmoraLiveSessions where Server = $1", {serverName_}});
        Write(std::move(batch));
    });
}

void LiveSessions::Stop() {
    asio::post(strand_, [this] {
        stopped_ = true;
        timer_.cancel();
    });
}

void LiveSessions::Forget() {
    if (settings_.heartbeat.count() <= 0 || serverName_.empty()) return;
    try {
        database_.Run("delete from VelmoraLiveSessions where Server = $1", {serverName_});
    } catch (const DatabaseError& error) {
        LogLine(std::string("live sessions of this server not deleted (they expire by their "
                            "heartbeat): ") +
                    error.what(),
                LogLevel::Warning);
    }
}

void LiveSessions::Arm(std::chrono::milliseconds after) {
    if (stopped_) return;
    timer_.expires_after(after);
    timer_.async_wait([this](boost::system::error_code error) {
        if (!error && !stopped_) Beat();
    });
}

void LiveSessions::Beat() {
    Write(Collect());
}

// What changed since the last beat, as statements; on the strand.
LiveSessions::Batch LiveSessions::Collect() {
    Batch batch;
    const std::string now = UtcText(Clock::now());
    std::lock_guard lock(shared_->mutex);
    batch.deleted.swap(shared_->ended);
    for (const std::string& id : batch.deleted)
        batch.statements.push_back({"delete from VelmoraLiveSessions where Id = $1", {id}});
    for (auto& [id, row] : shared_->open) {
        if (row.version != row.written) {
            row.sent = true;
            batch.upserted.emplace_back(id, row.version);
            batch.statements.push_back(
                {kUpsert,
                 {id, serverName_, row.userName, row.source, OrNull(row.appCode),
                  OrNull(row.loginTime), UtcText(row.since), UtcText(row.lastStatement), now}});
        }
        if (row.sent) ++batch.expected;
    }
    return batch;
}

// Adds the heartbeat, the expiry and the end requests, and runs it all on the blocking pool.
void LiveSessions::Write(Batch batch) {
    const auto now = Clock::now();
    batch.heartbeat = batch.statements.size();
    batch.statements.push_back({"update VelmoraLiveSessions set Heartbeat = $1 where Server = $2",
                                {UtcText(now), serverName_}});
    batch.statements.push_back({"delete from VelmoraLiveSessions where Heartbeat < $1",
                                {UtcText(now - settings_.expiry)}});
    batch.endRequests = batch.statements.size();
    batch.statements.push_back(
        {"select Id from VelmoraLiveSessions where Server = $1 and EndRequested = 1",
         {serverName_}});
    asio::post(blockingPool_, [this, batch = std::move(batch)]() mutable {
        std::vector<Result> results;
        std::string failure;
        try {
            results = database_.RunBatch(batch.statements);
        } catch (const DatabaseError& error) {
            failure = error.what();
        }
        asio::post(strand_, [this, batch = std::move(batch), results = std::move(results),
                             failure = std::move(failure)]() mutable {
            Conclude(std::move(batch), std::move(results), failure);
        });
    });
}

// On the strand: learns what the beat wrote and closes the connections an operator ended.
void LiveSessions::Conclude(Batch batch, std::vector<Result> results, const std::string& failure) {
    if (!failure.empty()) {
        if (!failing_)
            LogLine("live sessions not recorded (retrying at each heartbeat): " + failure,
                    LogLevel::Warning);
        failing_ = true;
        std::lock_guard lock(shared_->mutex);
        shared_->ended.insert(shared_->ended.end(), batch.deleted.begin(), batch.deleted.end());
        return Arm(settings_.heartbeat);
    }
    if (failing_) LogLine("live sessions recorded again");
    failing_ = false;
    std::vector<std::function<void()>> ends;
    {
        std::lock_guard lock(shared_->mutex);
        for (const auto& [id, version] : batch.upserted) {
            auto found = shared_->open.find(id);
            if (found != shared_->open.end() && found->second.written < version)
                found->second.written = version;
        }
        // Fewer rows than this server wrote: another server expired them while this one could
        // not beat (the database was out of reach). They are written again at the next beat.
        if (results[batch.heartbeat].affected < batch.expected)
            for (auto& [id, row] : shared_->open) row.written = 0;
        for (const auto& cells : results[batch.endRequests].rows) {
            if (!cells.empty() && cells[0]) {
                auto found = shared_->open.find(*cells[0]);
                if (found == shared_->open.end())
                    shared_->ended.push_back(*cells[0]);  // closed meanwhile: only the row is left
                else if (found->second.end)
                    ends.push_back(found->second.end);
            }
        }
    }
    for (auto& end : ends) end();
    Arm(settings_.heartbeat);
}

}  // namespace velmora::appserver
