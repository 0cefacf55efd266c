#include "appserver/ChangeWatch.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "appserver/ServerLog.h"

namespace velmora::appserver {

namespace {

// Leaves room below for the values the SQLite counter itself takes.
constexpr uint64_t kUnknown = uint64_t{1} << 62;
// How long a counter read on SQLite serves every caller.
constexpr std::chrono::nanoseconds kFreshFor = std::chrono::milliseconds(1);

}  // namespace

ChangeWatch::ChangeWatch(Database& database, const std::string& url)
    : database_(database), url_(url) {
    if (database_.Kind() != Dialect::Postgres) return;
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    listener_ = std::thread([this] { Listen(); });
}

ChangeWatch::~ChangeWatch() {
    stopping_ = true;
    if (wake_[1] >= 0) {
        char byte = 0;
        (void)!write(wake_[1], &byte, 1);
    }
    if (listener_.joinable()) listener_.join();
    for (int fd : wake_)
        if (fd >= 0) close(fd);
}

uint64_t ChangeWatch::Generation() {
    if (database_.Kind() == Dialect::Postgres)
        return listening_ ? generation_.load() : kUnknown + generation_.fetch_add(1);
    // Read at most once a millisecond whoever asks: at tens of thousands of statements a
    // second the read would cost more than the statement.
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (now - lastRead_.load() < kFreshFor.count()) return cached_.load();
    uint64_t generation = kUnknown + generation_.fetch_add(1);
    try {
        Result result = database_.Run("select Counter from VelmoraChanges where Id = 1");
        if (!result.rows.empty() && result.rows[0][0])
            generation = static_cast<uint64_t>(std::stoll(*result.rows[0][0]));
        else
            return generation;
    } catch (const std::exception&) {
        return generation;
    }
    cached_ = generation;
    lastRead_ = now;
    return generation;
}

// The listening connection: each notice moves the generation on. While it is not connected
// the generation moves on at every wait, so connections re-read rather than trust old rights.
void ChangeWatch::Listen() {
    bool warned = false;
    while (!stopping_) {
        const char* keys[] = {"connect_timeout", "dbname", nullptr};
        const char* values[] = {"3", url_.c_str(), nullptr};
        PGconn* connection = PQconnectdbParams(keys, values, 1);
        bool listening = PQstatus(connection) == CONNECTION_OK;
        if (listening) {
            PGresult* result = PQexec(connection, "listen velmora_rights");
            listening = PQresultStatus(result) == PGRES_COMMAND_OK;
            PQclear(result);
        }
        // Whatever changed while nobody listened is caught by a re-read.
        generation_.fetch_add(1);
        listening_ = listening;
        if (!listening && !warned) {
            LogLine("rights changes not followed, re-reading at each statement: " +
                        std::string(PQerrorMessage(connection)),
                    LogLevel::Warning);
            warned = true;
        }
        while (listening && !stopping_) {
            pollfd ready[2] = {{PQsocket(connection), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(ready, 2, -1) < 0) continue;
            if (ready[1].revents) break;
            if (PQconsumeInput(connection) != 1) break;
            while (PGnotify* notice = PQnotifies(connection)) {
                generation_.fetch_add(1);
                PQfreemem(notice);
            }
            if (PQstatus(connection) != CONNECTION_OK) break;
        }
        listening_ = false;
        PQfinish(connection);
        if (stopping_) return;
        pollfd pause{wake_[0], POLLIN, 0};
        poll(&pause, 1, listening ? 100 : 1000);
    }
}

}  // namespace velmora::appserver
