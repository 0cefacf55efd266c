#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::console {

// A request as the console's handlers see it, apart from the HTTP library: the transport and
// its limits stay in HttpServer.
struct HttpRequest {
    std::string method;  // "GET", "POST", ...
    std::string path;    // the target without its query, percent-decoded
    std::map<std::string, std::string> query;
    std::string body;
    std::string contentType;
    std::string cookie;     // the Cookie header
    std::string csrfToken;  // the X-CSRF-Token header
    std::string peerAddress;
    bool secure = false;  // arrived over TLS
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // A file sent from disk instead of body (static assets).
    std::string filePath;
    // A body made piece by piece, for exports too large to hold: each call gives the next piece,
    // nullopt at the end. Sent with chunked transfer encoding.
    std::function<std::optional<std::string>()> stream;
    // The response is held this long before it goes (paced sign-ins) ...
    std::chrono::milliseconds delay{0};
    // ... and, when set, replaced by what this returns once the delay has passed (a sign-in is
    // checked only after the wait its address is under).
    std::function<HttpResponse()> then;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// Percent-decoding of a URL part ('+' as a blank when form is set); nullopt for a malformed
// escape.
std::optional<std::string> PercentDecode(const std::string& text, bool form);
std::map<std::string, std::string> ParseQuery(const std::string& query);

}  // namespace velmora::console
