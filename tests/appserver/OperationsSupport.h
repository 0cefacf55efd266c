#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "tests/appserver/ServerFixture.h"

namespace velmora::testing {

// The server's HTTP endpoint as its log announces it (started with --http 127.0.0.1:0); raises
// when the log does not name one.
int HttpPortOf(const AppServerProcess& server);

struct HttpReply {
    int status = 0;  // 0: no answer
    std::string body;
};
// One GET on 127.0.0.1:port, with "Connection: close"; the whole reply.
HttpReply HttpGet(int port, const std::string& path);

// The samples of a Prometheus text exposition as a parser other than ours reads them (Python's
// prometheus_client), one "name{label="value",...} number" line each, labels sorted.
std::string ParsedSamples(const std::string& exposition);

// Polls until the condition holds or the limit passes; the last result.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit);

}  // namespace velmora::testing
