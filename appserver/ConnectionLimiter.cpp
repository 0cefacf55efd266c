#include "appserver/ConnectionLimiter.h"

#include <algorithm>

#include "appserver/Connection.h"

namespace velmora::appserver {

ConnectionLimits ConnectionLimiter::Limits() const {
    std::lock_guard lock(mutex_);
    return limits_;
}

void ConnectionLimiter::SetLimits(ConnectionLimits limits) {
    std::lock_guard lock(mutex_);
    limits_ = limits;
}

ConnectionLimiter::Decision ConnectionLimiter::Consider(const std::string& address) {
    // A connection looked at may end meanwhile; its last reference is let go after the lock,
    // since its end takes the lock too.
    std::vector<std::shared_ptr<Connection>> looked;
    std::lock_guard lock(mutex_);
    auto own = addresses_.find(address);
    size_t ownCount = own == addresses_.end() ? 0 : own->second.entries.size() - own->second.shed;
    if (ownCount >= limits_.perAddress) return {Verdict::AddressFull, nullptr};
    if (places_.size() - shedPending_ < limits_.total) return {Verdict::Admit, nullptr};
    // Full: a newcomer always finds room. The oldest connection that has not signed in is shed,
    // from the source that holds most; a source whose connections all signed in is passed over
    // for the next.
    std::vector<std::pair<size_t, Address*>> bySize;
    for (auto& [name, held] : addresses_)
        if (held.entries.size() > held.shed)
            bySize.emplace_back(held.entries.size() - held.shed, &held);
    std::sort(bySize.begin(), bySize.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [count, held] : bySize) {
        // Between sources holding one each, the oldest connection goes first.
        if (count == 1) break;
        if (auto shed = ShedOne(*held, looked)) return {Verdict::Admit, std::move(shed)};
    }
    if (auto shed = ShedOldestSingle(looked)) return {Verdict::Admit, std::move(shed)};
    return {Verdict::ServerFull, nullptr};
}

// Among sources that hold one connection each (a flood from many addresses), the oldest one
// that has not signed in.
std::shared_ptr<Connection> ConnectionLimiter::ShedOldestSingle(
    std::vector<std::shared_ptr<Connection>>& looked) {
    Address* oldest = nullptr;
    for (auto& [name, held] : addresses_) {
        if (held.entries.size() - held.shed != 1) continue;
        const Entry* entry = nullptr;
        for (auto& candidate : held.entries)
            if (!candidate.shed) entry = &candidate;
        if (!entry || entry->connection->SignedIn()) continue;
        if (!oldest || entry->sequence < FirstLive(*oldest)->sequence) oldest = &held;
    }
    return oldest ? ShedOne(*oldest, looked) : nullptr;
}

const ConnectionLimiter::Entry* ConnectionLimiter::FirstLive(const Address& held) {
    for (auto& entry : held.entries)
        if (!entry.shed) return &entry;
    return nullptr;
}

// The oldest connection of the address that has not signed in: a user's session stays.
std::shared_ptr<Connection> ConnectionLimiter::ShedOne(
    Address& from, std::vector<std::shared_ptr<Connection>>& looked) {
    for (auto& entry : from.entries) {
        if (entry.shed) continue;
        auto connection = entry.handle.lock();
        if (!connection) continue;
        if (connection->SignedIn()) {
            looked.push_back(std::move(connection));
            continue;
        }
        entry.shed = true;
        ++from.shed;
        ++shedPending_;
        return connection;
    }
    return nullptr;
}

void ConnectionLimiter::Add(const std::string& address,
                            const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex_);
    auto& held = addresses_[address];
    held.entries.push_back({connection.get(), connection, false, ++sequence_});
    places_.emplace(connection.get(), Place{address, std::prev(held.entries.end())});
}

void ConnectionLimiter::Remove(Connection* connection) {
    std::function<void()> then;
    {
        std::lock_guard lock(mutex_);
        auto place = places_.find(connection);
        if (place == places_.end()) return;
        auto held = addresses_.find(place->second.address);
        if (place->second.entry->shed) {
            --held->second.shed;
            --shedPending_;
        }
        held->second.entries.erase(place->second.entry);
        if (held->second.entries.empty()) addresses_.erase(held);
        places_.erase(place);
        if (places_.empty()) std::swap(then, whenEmpty_);
    }
    if (then) then();
}

std::vector<std::shared_ptr<Connection>> ConnectionLimiter::Open() {
    std::vector<std::shared_ptr<Connection>> open;
    std::lock_guard lock(mutex_);
    for (auto& [pointer, place] : places_)
        if (auto connection = place.entry->handle.lock()) open.push_back(std::move(connection));
    return open;
}

void ConnectionLimiter::WhenEmpty(std::function<void()> then) {
    {
        std::lock_guard lock(mutex_);
        if (!places_.empty()) {
            whenEmpty_ = std::move(then);
            return;
        }
    }
    then();
}

void ConnectionLimiter::ForgetWhenEmpty() {
    std::function<void()> forgotten;
    std::lock_guard lock(mutex_);
    std::swap(forgotten, whenEmpty_);
}

}  // namespace velmora::appserver
