// The lookup download's bounds: the size of an answer, where a redirect may lead, and https,
// against a small web server of the test's own that can answer without end.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/SystemHelpers.h"
#include "tests/broker/TlsTestServers.h"
#include "tests/common/TestSupport.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr size_t kLimit = 64 * 1024;

// A web server on a free loopback port, one connection at a time on a thread of its own. Each
// path has a writer that sends the whole answer, head included, and returns when it is done or
// the client has gone.
class TinyWebServer {
  public:
    using Writer = std::function<void(int socket)>;

    TinyWebServer() {
        listener_ = testing::ListenOnLoopback(port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~TinyWebServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    int Port() const { return port_; }
    std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return "http://" + host + ":" + std::to_string(port_) + path;
    }
    void On(const std::string& path, Writer writer) {
        std::lock_guard lock(mutex_);
        writers_[path] = std::move(writer);
    }
    std::vector<std::string> Requested() const {
        std::lock_guard lock(mutex_);
        return requested_;
    }
    // True once the writer of the last request has returned.
    bool Idle() const { return !busy_; }
    bool Stopping() const { return stop_; }

    // Sends all bytes; false once the client has gone (or the server stops).
    bool Send(int socket, const std::string& bytes) const {
        for (size_t sent = 0; sent < bytes.size();) {
            pollfd wait{socket, POLLOUT, 0};
            if (stop_ || ::poll(&wait, 1, 100) < 0) return false;
            if (!(wait.revents & POLLOUT)) continue;
            ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += size_t(n);
            bytesSent += size_t(n);
        }
        return true;
    }

    mutable std::atomic<size_t> bytesSent{0};

  private:
    void Serve() {
        while (!stop_) {
            pollfd wait{listener_, POLLIN, 0};
            if (::poll(&wait, 1, 50) != 1) continue;
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            busy_ = true;
            std::string request;
            char chunk[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                request.append(chunk, size_t(n));
            }
            std::string path = request.substr(4, request.find(' ', 4) - 4);
            Writer writer;
            {
                std::lock_guard lock(mutex_);
                requested_.push_back(path);
                auto found = writers_.find(path.substr(0, path.find('?')));
                if (found != writers_.end()) writer = found->second;
            }
            if (writer)
                writer(client);
            else
                Send(client, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            ::shutdown(client, SHUT_WR);
            ::close(client);
            busy_ = false;
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false}, busy_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Writer> writers_;
    std::vector<std::string> requested_;
};

long MaxResidentKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

size_t FilesIn(const fs::path& folder) {
    return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class LookupDownloadTest : public ::testing::Test {
  protected:
    // Line breaks, the answer that made the reader of old take gigabytes.
    void Body(int socket, size_t size) {
        const std::string block(256 * 1024, '\n');
        for (size_t sent = 0; sent < size; sent += block.size())
            if (!web_.Send(socket, block.substr(0, std::min(block.size(), size - sent)))) return;
    }
    void Answer(const std::string& path, size_t size) {
        web_.On(path, [this, size](int socket) {
            if (web_.Send(socket, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
                                      "\r\n\r\n"))
                Body(socket, size);
        });
    }
    void Redirect(const std::string& path, const std::string& location) {
        web_.On(path, [this, location](int socket) {
            web_.Send(socket, "HTTP/1.1 302 Found\r\nLocation: " + location +
                                  "\r\nContent-Length: 0\r\n\r\n");
        });
    }

    TinyWebServer web_;
    TempDir app_;
};

TEST_F(LookupDownloadTest, AnAnswerOverTheLimitIsRefusedAtOnceAndLeavesNothing) {
    Answer("/exact", kLimit);
    Answer("/over", kLimit + 1);
    Answer("/announced", size_t(100) << 20);      // 100 MB with its length said first
    web_.On("/unannounced", [this](int socket) {  // 100 MB, its end only at the close
        if (web_.Send(socket, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"))
            Body(socket, size_t(100) << 20);
    });
    web_.On("/endless", [this](int socket) {
        if (!web_.Send(socket, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
        const std::string chunk = "10000\r\n" + std::string(0x10000, '\n') + "\r\n";
        while (!web_.Stopping() && web_.Send(socket, chunk)) {
        }
    });

    EXPECT_TRUE(DownloadFile(web_.Url("/exact"), app_ / "ip.txt"));
    EXPECT_EQ(fs::file_size(app_ / "ip.txt"), kLimit);
    fs::remove(app_ / "ip.txt");

    const long memoryBefore = MaxResidentKilobytes();
    for (const char* path : {"/over", "/announced", "/unannounced", "/endless"}) {
        web_.bytesSent = 0;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(DownloadFile(web_.Url(path), app_ / "ip.txt")) << path;
        EXPECT_EQ(FilesIn(app_.Path()), 0u) << path;
        // The client hung up long before the server was done: the server's writer returns
        // because its socket is closed, not because its answer ended.
        for (int i = 0; i < 100 && !web_.Idle(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(web_.Idle()) << path;
        EXPECT_LT(web_.bytesSent, size_t(32) << 20) << path;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << path;
    }
    EXPECT_LT(MaxResidentKilobytes() - memoryBefore, 16 * 1024);
}

TEST_F(LookupDownloadTest, RedirectsStayOnTheAskedHostAndStopAfterThree) {
    TinyWebServer elsewhere;
    elsewhere.On("/ip/ACME.txt", [&](int socket) {
        elsewhere.Send(socket, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nIP=evil");
    });
    Answer("/ip/ACME.txt", 10);
    Redirect("/moved", "/ip/ACME.txt");
    Redirect("/hop3", "/moved");
    Redirect("/hop2", "/hop3");
    Redirect("/hop1", "/hop2");
    Redirect("/away", elsewhere.Url("/ip/ACME.txt"));                // another port: allowed
    Redirect("/other-name", web_.Url("/ip/ACME.txt", "localhost"));  // the same machine, named
    Redirect("/other-host", "http://192.0.2.1/ip/ACME.txt");
    Redirect("/nowhere", "");
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/moved", true},       {"/hop2", true},        {"/hop1", false},    {"/away", true},
        {"/other-name", false}, {"/other-host", false}, {"/nowhere", false},
    };
    for (const auto& [path, stored] : cases) {
        EXPECT_EQ(DownloadFile(web_.Url(path), app_ / "ip.txt"), stored) << path;
        EXPECT_EQ(FilesIn(app_.Path()), stored ? 1u : 0u) << path;
        fs::remove(app_ / "ip.txt");
    }
    // /hop1 was followed three times and its fourth redirect not at all: the file itself was
    // asked for only by /moved and /hop2.
    std::vector<std::string> asked = web_.Requested();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/ip/ACME.txt"), 2);
    EXPECT_EQ(elsewhere.Requested().size(), 1u);  // only from /away
}

// https is verified against the system's authorities: a self-signed server is refused, also
// when a redirect from http leads to it (which is allowed, and so is followed).
TEST_F(LookupDownloadTest, HttpsIsVerifiedAgainstTheSystemAuthorities) {
    Answer("/ip/ACME.txt", 10);
    TempDir keys;
    testing::TlsFront https(web_.Port(), testing::MakeKeyPair(keys.Path(), "127.0.0.1"));
    const std::string secure = "https://127.0.0.1:" + std::to_string(https.Port());
    Redirect("/up", secure + "/ip/ACME.txt");
    EXPECT_FALSE(DownloadFile(secure + "/ip/ACME.txt", app_ / "ip.txt"));
    EXPECT_FALSE(DownloadFile(web_.Url("/up"), app_ / "ip.txt"));
    EXPECT_EQ(FilesIn(app_.Path()), 0u);
    for (int i = 0; i < 100 && https.FailedHandshakes() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(https.FailedHandshakes(), 2);
    EXPECT_EQ(https.ClearBytesFromClients(), 0u);
}

}  // namespace
}  // namespace velmora
