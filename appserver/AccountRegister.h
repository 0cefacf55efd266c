#pragma once

#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>

namespace velmora::appserver {

// The signed-in connections of each account, oldest first, with a cap: a user runs one client,
// so when an account passes the cap its oldest connection is closed, and one account cannot
// fill the server's table. Safe from any thread.
class AccountRegister {
  public:
    explicit AccountRegister(size_t perAccount) : perAccount_(perAccount) {}

    // Registers a sign-in under owner; close ends a connection pushed out by the cap (it is
    // called outside the lock).
    void Add(const std::string& userName, const void* owner, std::function<void()> close);
    void Remove(const std::string& userName, const void* owner);
    size_t Count(const std::string& userName);

  private:
    struct Entry {
        const void* owner;
        std::function<void()> close;
    };
    const size_t perAccount_;
    std::mutex mutex_;
    std::map<std::string, std::list<Entry>> accounts_;
};

}  // namespace velmora::appserver
