// velmora-tls-bench: the application server's cost of TLS, measured from outside.
//   rate  --server HOST:PORT [--tls 1] --clients N --seconds S --user NAME --pid PID
//         signs each client in once, then runs the catalogue query back to back; prints
//         statements per second in all and the server's CPU time per statement
//   compare --server HOST:PORT --pid PID --tls-server HOST:PORT --tls-pid PID --clients N
//         --seconds S --rounds R --user NAME
//         the rate of both servers in alternating windows of S seconds, R times each; prints
//         each pair's ratio and the median
//   connect --server HOST:PORT [--tls 1] --count N
//         connects, greets and signs out N times one after another; prints connections/s
//   halfframes --server HOST:PORT --count N --pid PID
//         N connections send half of a 64 KiB frame, then close; prints the server's memory
//   idle  --server HOST:PORT [--tls 1] --connections N --pid PID
//         opens N greeted connections that stay idle; prints the server's resident memory
//   handshakes --server HOST:PORT --count N --addresses A --pid PID --user NAME
//         N connections from A addresses (127.0.1.1 onwards) send a TLS ClientHello, never finish
//         the handshake, then close, while NAME signs in every 500 ms; prints the server's memory
//         and the sign-ins' times
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "broker/Wire.h"
#include "settings/Cipher.h"
#include "signin/Statements.h"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

struct Target {
    std::string host;
    int port = 0;
    SSL_CTX* tls = nullptr;  // null: plain TCP
};

// One blocking broker connection, plain or TLS (any server certificate: the server's cost is
// what is measured here, not the client's checks).
class Client {
  public:
    explicit Client(const Target& target) {
        addrinfo hints{}, *found = nullptr;
        hints.ai_socktype = SOCK_STREAM;
        if (getaddrinfo(target.host.c_str(), std::to_string(target.port).c_str(), &hints, &found) !=
            0)
            throw std::runtime_error("cannot resolve " + target.host);
        fd_ = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int connected = connect(fd_, found->ai_addr, found->ai_addrlen);
        freeaddrinfo(found);
        if (connected != 0) throw std::runtime_error("connect failed");
        int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (target.tls) {
            ssl_ = SSL_new(target.tls);
            SSL_set_fd(ssl_, fd_);
            if (SSL_connect(ssl_) != 1) throw std::runtime_error("TLS handshake failed");
        }
        wire::Hello hello;
        hello.serverName = "VOdavaz.VOdavazDB";
        Write(wire::EncodeFrame(hello));
        if (!std::holds_alternative<wire::Welcome>(ReadFrame()))
            throw std::runtime_error("no welcome");
    }
    ~Client() {
        if (ssl_) SSL_free(ssl_);
        close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    wire::Message Ask(const std::string& statement) {
        Write(wire::EncodeFrame(
            wire::Request{wire::RequestKind::Open, "DataSetProvider1", statement}));
        return ReadFrame();
    }

  private:
    void Write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ssl_ ? SSL_write(ssl_, bytes.data() + done, int(bytes.size() - done))
                             : send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("write failed");
            done += size_t(n);
        }
    }
    void ReadExactly(char* into, size_t count) {
        size_t done = 0;
        while (done < count) {
            ssize_t n = ssl_ ? SSL_read(ssl_, into + done, int(count - done))
                             : recv(fd_, into + done, count - done, 0);
            if (n <= 0) throw std::runtime_error("connection closed");
            done += size_t(n);
        }
    }
    wire::Message ReadFrame() {
        char header[wire::kHeaderSize];
        ReadExactly(header, sizeof header);
        std::string payload(wire::PayloadLength({header, sizeof header}, wire::kMaxReplyFrame),
                            '\0');
        ReadExactly(payload.data(), payload.size());
        return wire::DecodePayload(payload);
    }

    int fd_ = -1;
    SSL* ssl_ = nullptr;
};

long ResidentKilobytes(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The process's CPU time so far (user and system, all threads), in seconds.
double CpuSeconds(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t end = text.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / double(sysconf(_SC_CLK_TCK));
}

const char* Kind(const Target& target) {
    return target.tls ? "TLS  " : "plain";
}

struct RateFigures {
    double perSecond = 0;
    double cpuMicroseconds = 0;  // the server's, per statement
    bool failed = false;
};

RateFigures MeasureRate(const Target& target, int clients, double seconds, const std::string& user,
                        int pid) {
    std::atomic<long> statements{0};
    std::atomic<bool> stop{false};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    const std::string signIn = AccountQuery(user, EncryptText("secret"));
    const std::string catalogue = CatalogueQuery(user);
    std::atomic<int> ready{0};
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&] {
            try {
                Client client(target);
                if (!std::holds_alternative<wire::Rows>(client.Ask(signIn)))
                    throw std::runtime_error("sign-in refused");
                ++ready;
                while (!stop) {
                    if (!std::holds_alternative<wire::Rows>(client.Ask(catalogue)))
                        throw std::runtime_error("statement refused");
                    ++statements;
                }
            } catch (const std::exception& error) {
                std::fprintf(stderr, "client: %s\n", error.what());
                ++failed;
                ++ready;
            }
        });
    while (ready < clients) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    long before = statements;
    double cpuBefore = CpuSeconds(pid);
    auto started = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    long counted = statements - before;
    double cpu = CpuSeconds(pid) - cpuBefore;
    double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    stop = true;
    for (auto& thread : threads) thread.join();
    return {counted / elapsed, counted ? cpu * 1e6 / counted : 0.0, failed > 0};
}

int Rate(const Target& target, int clients, double seconds, const std::string& user, int pid) {
    RateFigures figures = MeasureRate(target, clients, seconds, user, pid);
    std::printf("%s clients=%-3d statements/s=%.0f server CPU per statement=%.1f us%s\n",
                Kind(target), clients, figures.perSecond, figures.cpuMicroseconds,
                figures.failed ? " (some clients failed)" : "");
    return figures.failed ? 1 : 0;
}

// Plain and TLS in alternating short windows, so that other load on the machine falls on both
// alike; prints each pair's ratio and the median.
int Compare(const Target& plain, int plainPid, const Target& tls, int tlsPid, int clients,
            double seconds, int rounds, const std::string& user) {
    std::vector<double> ratios, cpuRatios;
    double plainSum = 0, tlsSum = 0;
    for (int round = 0; round < rounds; ++round) {
        RateFigures a = MeasureRate(plain, clients, seconds, user, plainPid);
        RateFigures b = MeasureRate(tls, clients, seconds, user, tlsPid);
        if (a.failed || b.failed || a.perSecond <= 0) return 1;
        ratios.push_back(b.perSecond / a.perSecond);
        cpuRatios.push_back(b.cpuMicroseconds / a.cpuMicroseconds);
        plainSum += a.perSecond;
        tlsSum += b.perSecond;
        std::printf(
            "  round %2d clients=%-3d plain %6.0f/s %5.1f us  TLS %6.0f/s %5.1f us  "
            "TLS/plain %.2f\n",
            round + 1, clients, a.perSecond, a.cpuMicroseconds, b.perSecond, b.cpuMicroseconds,
            ratios.back());
    }
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::printf(
        "clients=%-3d plain %.0f/s TLS %.0f/s (means); TLS/plain rate: median %.2f, "
        "range %.2f-%.2f; server CPU per statement TLS/plain: median %.2f\n",
        clients, plainSum / rounds, tlsSum / rounds, median(ratios),
        *std::min_element(ratios.begin(), ratios.end()),
        *std::max_element(ratios.begin(), ratios.end()), median(cpuRatios));
    return 0;
}

int Connects(const Target& target, int count) {
    auto started = Clock::now();
    for (int i = 0; i < count; ++i) Client client(target);
    double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("%s connect+hello one after another: %.0f/s (%.2f ms each)\n", Kind(target),
                count / elapsed, elapsed * 1000 / count);
    return 0;
}

int Idle(const Target& target, int count, int pid) {
    long before = ResidentKilobytes(pid);
    std::vector<std::unique_ptr<Client>> idle;
    idle.reserve(count);
    auto started = Clock::now();
    for (int i = 0; i < count; ++i) idle.push_back(std::make_unique<Client>(target));
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::this_thread::sleep_for(std::chrono::seconds(2));  // let the server settle
    long after = ResidentKilobytes(pid);
    std::printf(
        "%s idle connections=%d opened in %.1fs server RSS before=%.1fMB after=%.1fMB "
        "(%.1f KB per connection)\n",
        Kind(target), count, seconds, before / 1024.0, after / 1024.0,
        count ? double(after - before) / count : 0.0);
    return 0;
}

// count connections each send a hello and half of a frame that announces 64 KiB, then all
// close; prints the server's memory before, with the half frames, and after they closed.
int HalfFrames(const Target& target, int count, int pid) {
    long before = ResidentKilobytes(pid);
    wire::Hello hello;
    hello.serverName = "VOdavaz.VOdavazDB";
    const std::string half =
        wire::EncodeFrame(hello) + std::string("\x00\x01\x00\x00", 4) + std::string(32 * 1024, 'x');
    std::vector<int> sockets;
    for (int i = 0; i < count; ++i) {
        addrinfo hints{}, *found = nullptr;
        hints.ai_socktype = SOCK_STREAM;
        getaddrinfo(target.host.c_str(), std::to_string(target.port).c_str(), &hints, &found);
        int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, found->ai_addr, found->ai_addrlen) != 0)
            throw std::runtime_error("connect");
        freeaddrinfo(found);
        for (size_t sent = 0; sent < half.size();) {
            ssize_t n = send(fd, half.data() + sent, half.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send");
            sent += size_t(n);
        }
        sockets.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long with = ResidentKilobytes(pid);
    for (int fd : sockets) close(fd);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    long after = ResidentKilobytes(pid);
    std::printf(
        "half-sent 64 KiB frames=%d server RSS before=%.1fMB with them=%.1fMB "
        "after they closed=%.1fMB (after/before %.2f)\n",
        count, before / 1024.0, with / 1024.0, after / 1024.0, double(after) / before);
    return 0;
}

// count connections from addresses loopback addresses each send a ClientHello and leave the
// handshake unfinished, then all close at once; meanwhile user signs in over TLS every 500 ms.
// Prints the server's memory before, at its peak and after, and the sign-ins' outcome.
int Handshakes(const Target& target, int count, int addresses, int pid, const std::string& user) {
    if (!target.tls) throw std::invalid_argument("handshakes needs --tls 1");
    long before = ResidentKilobytes(pid), peak = before;
    std::atomic<bool> stop{false};
    std::atomic<int> signedIn{0}, refused{0};
    std::atomic<long> slowestMs{0};
    std::thread owner([&] {
        const std::string signIn = AccountQuery(user, EncryptText("secret"));
        while (!stop) {
            auto started = Clock::now();
            try {
                Client client(target);
                if (std::holds_alternative<wire::Rows>(client.Ask(signIn)))
                    ++signedIn;
                else
                    ++refused;
            } catch (const std::exception& error) {
                if (!refused++) std::fprintf(stderr, "sign-in failed: %s\n", error.what());
            }
            long ms =
                long(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
            slowestMs = std::max(slowestMs.load(), ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    std::vector<std::pair<int, SSL*>> open;
    open.reserve(count);
    for (int i = 0; i < count; ++i) {
        addrinfo hints{}, *found = nullptr;
        hints.ai_socktype = SOCK_STREAM;
        getaddrinfo(target.host.c_str(), std::to_string(target.port).c_str(), &hints, &found);
        int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};  // 127.0.1.1 onwards, never the owner's 127.0.0.1
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(0x7f000100u + uint32_t(i % addresses) + 1);
        int connected = bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0
                            ? connect(fd, found->ai_addr, found->ai_addrlen)
                            : -1;
        freeaddrinfo(found);
        if (connected != 0) throw std::runtime_error("connect");
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        SSL* ssl = SSL_new(target.tls);
        SSL_set_fd(ssl, fd);
        SSL_connect(ssl);  // sends the ClientHello; the reply is never read
        open.emplace_back(fd, ssl);
        if (i % 1000 == 999) peak = std::max(peak, ResidentKilobytes(pid));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    peak = std::max(peak, ResidentKilobytes(pid));
    for (auto [fd, ssl] : open) {
        SSL_free(ssl);
        close(fd);
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    long after = ResidentKilobytes(pid);
    stop = true;
    owner.join();
    std::printf(
        "half-sent TLS handshakes=%d from %d addresses server RSS before=%.1fMB peak=%.1fMB after "
        "they "
        "closed=%.1fMB (after/before %.2f, after/peak %.2f); %s signed in %d of %d times "
        "meanwhile, slowest %ld ms\n",
        count, addresses, before / 1024.0, peak / 1024.0, after / 1024.0, double(after) / before,
        double(after) / peak, user.c_str(), signedIn.load(), signedIn + refused, slowestMs.load());
    return refused ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: velmora-tls-bench rate|connect|idle --option value ...\n", stderr);
        return 2;
    }
    try {
        std::map<std::string, std::string> options;
        for (int i = 2; i + 1 < argc; i += 2) options[std::string(argv[i]).substr(2)] = argv[i + 1];
        auto need = [&](const std::string& name) {
            if (!options.count(name)) throw std::invalid_argument("missing --" + name);
            return options[name];
        };
        Target target;
        std::string server = need("server");
        target.host = server.substr(0, server.rfind(':'));
        target.port = std::stoi(server.substr(server.rfind(':') + 1));
        if (options.count("tls") && options["tls"] == "1") {
            target.tls = SSL_CTX_new(TLS_client_method());
            SSL_CTX_set_verify(target.tls, SSL_VERIFY_NONE, nullptr);
            SSL_CTX_set_read_ahead(target.tls, 1);
        }
        std::string mode = argv[1];
        if (mode == "compare") {
            Target tls = target;
            std::string tlsServer = need("tls-server");
            tls.host = tlsServer.substr(0, tlsServer.rfind(':'));
            tls.port = std::stoi(tlsServer.substr(tlsServer.rfind(':') + 1));
            tls.tls = SSL_CTX_new(TLS_client_method());
            SSL_CTX_set_verify(tls.tls, SSL_VERIFY_NONE, nullptr);
            SSL_CTX_set_read_ahead(tls.tls, 1);
            return Compare(target, std::stoi(need("pid")), tls, std::stoi(need("tls-pid")),
                           std::stoi(need("clients")), std::stod(need("seconds")),
                           std::stoi(need("rounds")), need("user"));
        }
        if (mode == "rate")
            return Rate(target, std::stoi(need("clients")), std::stod(need("seconds")),
                        need("user"), std::stoi(need("pid")));
        if (mode == "halfframes")
            return HalfFrames(target, std::stoi(need("count")), std::stoi(need("pid")));
        if (mode == "handshakes")
            return Handshakes(target, std::stoi(need("count")), std::stoi(need("addresses")),
                              std::stoi(need("pid")), need("user"));
        if (mode == "connect") return Connects(target, std::stoi(need("count")));
        if (mode == "idle")
            return Idle(target, std::stoi(need("connections")), std::stoi(need("pid")));
        throw std::invalid_argument("unknown mode " + mode);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velmora-tls-bench: %s\n", error.what());
        return 1;
    }
}
