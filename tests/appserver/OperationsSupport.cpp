/*
 * Helpers for the operations tests. They find the HTTP port a server announced in its log, perform
 * one raw HTTP GET, read a metrics exposition through Python's prometheus_client parser, and poll
 * a condition until a deadline. HttpPortOf only succeeds once the server has written its
 * announcement line. HttpGet takes the whole reply from a stream the server ends, then splits off
 * the status and body.
 */
#include "tests/appserver/OperationsSupport.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>
#include <thread>

namespace velmora::testing {

int HttpPortOf(const AppServerProcess& server) {
    std::smatch found;
    const std::string log = server.Log();
    static const std::regex announced(R"(health and metrics on http://127\.0\.0\.1:(\d+)/)");
    // The regex is searched in the whole log, so the first announcement found decides the port.
    if (!std::regex_search(log, found, announced))
        throw std::runtime_error("the server announced no HTTP endpoint: " + log);
    return std::stoi(found[1]);
}

HttpReply HttpGet(int port, const std::string& path) {
    int socket = ConnectRaw(port);
    // A failed connect gives status 0, the "no answer" reply.
    if (socket < 0) return {};
    SendRaw(socket, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::string reply;
    char buffer[8192];
    while (true) {
        pollfd wait{socket, POLLIN, 0};
        // Each wait lasts up to 10 s. Reading stops on a timeout, on an error, or when recv
        // returns 0 because the server closed, as "Connection: close" asks it to.
        if (poll(&wait, 1, 10000) != 1) break;
        ssize_t n = recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reply.append(buffer, static_cast<size_t>(n));
    }
    close(socket);
    HttpReply parsed;
    if (reply.rfind("HTTP/1.1 ", 0) != 0) return parsed;
    // For "HTTP/1.1 503 Service Unavailable", the three characters from offset 9 are "503".
    // Replies without this status line keep status 0.
    parsed.status = std::stoi(reply.substr(9, 3));
    size_t bodyStart = reply.find("\r\n\r\n");
    // The body is everything after the first blank line, and the headers are dropped. Chunked
    // bodies are not decoded.
    if (bodyStart != std::string::npos) parsed.body = reply.substr(bodyStart + 4);
    return parsed;
}

std::string ParsedSamples(const std::string& exposition) {
    static const char* script = R"(import sys
from prometheus_client.parser import text_string_to_metric_families
for family in text_string_to_metric_families(sys.stdin.read()):
    for sample in family.samples:
        labels = ",".join('%s="%s"' % item for item in sorted(sample.labels.items()))
        print("%s{%s} %g" % (sample.name, labels, sample.value))
)";
    // Debian's interpreter, where python3-prometheus-client installs the parser.
    ProcessResult parsed = RunProcess({"/usr/bin/python3", "-c", script}, exposition);
    if (parsed.exitCode != 0) throw std::runtime_error("prometheus_client refused: " + parsed.err);
    return parsed.out;
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last check after the deadline counts a condition that turns true at the very end. A zero
    // limit gives just this single check.
    return condition();
}

}  // namespace velmora::testing
