#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora {

// A text that is not the endpoint or number asked for; what() says what was expected, for the
// caller to put after the option's name.
class ParseFault : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// A host and a TCP port, as every program here takes them: HOST:PORT, where HOST is a name, an
// IPv4 address or an IPv6 address in brackets ("[::1]:3390").
struct Endpoint {
    std::string host;  // without the brackets of an IPv6 address
    int port = 0;

    // HOST:PORT again, with brackets around an IPv6 address.
    std::string Text() const;
};

// The one set of rules for HOST:PORT: the host is not empty; a host holding ':' must be an IPv6
// address in brackets; the port is decimal digits only ("5x", "+5", " 5" and "" are refused) in
// lowestPort..65535. A listener may allow port 0 (the system picks one). Raises ParseFault.
Endpoint ParseEndpoint(std::string_view text, int lowestPort = 1);

// A whole decimal number from lowest to highest: an optional '-' and digits, nothing else (no
// blanks, no '+', no trailing "x"). Raises ParseFault saying "a whole number from A to B".
long long ParseWholeNumber(std::string_view text, long long lowest, long long highest);

// The same without raising: nullopt for anything ParseWholeNumber refuses.
std::optional<long long> WholeNumber(std::string_view text, long long lowest, long long highest);

}  // namespace velmora
