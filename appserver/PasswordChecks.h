#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::appserver {

// The password checks (each an Argon2id verification of tens of milliseconds) on a small pool
// of their own, apart from the statements' blocking pool, so a signed-in user's statements
// never wait behind hashes. The queue is fair and bounded:
//   - checks for sources known to their account go first;
//   - within each class, source prefixes take turns, one check each, so one prefix with many
//     connections gets no more than a prefix with one;
//   - unknown-source checks beyond `capacity` are refused (Submit gives false);
//   - a check whose connection has closed is dropped before it runs.
// Safe from any thread.
class PasswordChecks {
  public:
    struct Job {
        std::string prefix;            // the source prefix it takes turns under
        bool known = false;            // the source is known for the account
        std::function<bool()> wanted;  // false: its connection closed; drop it
        std::function<void()> run;
        std::function<void()> dropped;  // instead of run, when no longer wanted
    };

    PasswordChecks(size_t threads, size_t capacity);
    ~PasswordChecks();  // drops what waits, joins the threads

    bool Submit(Job job);
    size_t Waiting();

  private:
    struct Lanes {
        std::map<std::string, std::deque<Job>> byPrefix;
        std::deque<std::string> turns;  // prefixes with a check waiting, in turn
    };
    static void Push(Lanes& lanes, Job job);
    static bool Pop(Lanes& lanes, Job& job);
    void Work();

    const size_t capacity_;
    std::mutex mutex_;
    std::condition_variable ready_;
    Lanes known_, unknown_;
    size_t waiting_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace velmora::appserver
