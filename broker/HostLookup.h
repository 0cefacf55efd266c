#pragma once

#include <netdb.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace velmora {

using AddressList = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

// The system's name lookup, or a stand-in with its signature.
using LookUpFunction = std::function<int(const char* host, const char* service,
                                         const addrinfo* hints, addrinfo** found)>;

// The TCP addresses of host and port, found before the deadline. A numeric address needs no
// lookup. A host name is looked up on a thread of its own, so that a name server that does not
// answer fails the caller when the deadline passes rather than after the resolver's own retries;
// the abandoned lookup frees its result when it ends. Raises BrokerError naming the server.
AddressList LookUpHost(const std::string& host, int port,
                       std::chrono::steady_clock::time_point deadline,
                       const LookUpFunction& lookUp = ::getaddrinfo);

}  // namespace velmora
