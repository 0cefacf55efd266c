#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmora::appserver {

class Connection;

struct ConnectionLimits {
    size_t total = 10000;      // open connections in all
    size_t perAddress = 1000;  // open connections from one source prefix
};

// The register of open connections, by source (the listener gives an address's prefix), and
// the admission of new ones. When the server is full, a newcomer is let in and the oldest
// connection that has not signed in is shed from the source that holds most (among sources of
// one connection each, the oldest such connection of all), so neither a flood from one source
// nor one idle connection from each of many addresses can keep others out. Safe from any
// thread.
class ConnectionLimiter {
  public:
    enum class Verdict { Admit, AddressFull, ServerFull };
    struct Decision {
        Verdict verdict = Verdict::Admit;
        std::shared_ptr<Connection> shed;  // to be ended to make room for the newcomer
    };

    explicit ConnectionLimiter(ConnectionLimits limits) : limits_(limits) {}

    ConnectionLimits Limits() const;
    // New limits for the connections that come next; those open stay.
    void SetLimits(ConnectionLimits limits);

    // Decides on a newcomer from `address`; an admitted one is then Added.
    Decision Consider(const std::string& address);
    void Add(const std::string& address, const std::shared_ptr<Connection>& connection);
    void Remove(Connection* connection);  // when the connection object goes away

    std::vector<std::shared_ptr<Connection>> Open();
    // Runs `then` once no connection is open (at once when none is); any thread may run it.
    void WhenEmpty(std::function<void()> then);
    void ForgetWhenEmpty();  // what WhenEmpty was given will not run

  private:
    struct Entry {
        Connection* connection;
        std::weak_ptr<Connection> handle;
        bool shed = false;
        uint64_t sequence = 0;  // order of arrival over all sources
    };
    struct Address {
        std::list<Entry> entries;  // oldest first
        size_t shed = 0;
    };
    struct Place {
        std::string address;
        std::list<Entry>::iterator entry;
    };

    std::shared_ptr<Connection> ShedOne(Address& from,
                                        std::vector<std::shared_ptr<Connection>>& looked);
    std::shared_ptr<Connection> ShedOldestSingle(std::vector<std::shared_ptr<Connection>>& looked);
    static const Entry* FirstLive(const Address& held);

    ConnectionLimits limits_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Address> addresses_;
    std::unordered_map<Connection*, Place> places_;
    size_t shedPending_ = 0;
    uint64_t sequence_ = 0;
    std::function<void()> whenEmpty_;
};

}  // namespace velmora::appserver
