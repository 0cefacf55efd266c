#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "appserver/Database.h"

namespace velmora::appserver {

// Tells cheaply whether the tables that grant rights (kRightsTables) may have changed since a
// generation seen before: triggers created by `velmora-admin init` bump VelmoraChanges.Counter
// on every change, whichever tool makes it.
//   SQLite: the counter is read (one row of a local file), at most once a millisecond: a change
//   reaches every statement that starts a millisecond or more after it was committed.
//   PostgreSQL: the triggers also notify "velmora_rights"; one connection of our own listens,
//   and each notice (or a lost listening connection) moves the generation on, so a call costs
//   an atomic read instead of a round trip.
// Safe from any thread.
class ChangeWatch {
  public:
    ChangeWatch(Database& database, const std::string& url);
    ~ChangeWatch();

    // The current generation. A database that cannot say (no counter table, an error) gives a
    // fresh generation each time, so every check re-reads.
    uint64_t Generation();

  private:
    void Listen();

    Database& database_;
    std::string url_;
    std::atomic<uint64_t> generation_{1};
    std::atomic<uint64_t> cached_{0};                     // SQLite: the counter last read ...
    std::atomic<int64_t> lastRead_{-(int64_t{1} << 62)};  // ... and when (steady ns)
    std::atomic<bool> listening_{false};
    std::atomic<bool> stopping_{false};
    int wake_[2] = {-1, -1};  // a pipe that ends the listener's wait
    std::thread listener_;
};

}  // namespace velmora::appserver
