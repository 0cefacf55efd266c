#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::testing {

// A TCP relay on loopback between a client and a server port, for network faults on demand:
// cut every connection (the client sees them end), stay down (new connections are refused), or
// go silent (connections stay open, nothing passes either way, as on a dead network path).
class TcpRelay {
  public:
    explicit TcpRelay(int targetPort);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    int Port() const { return port_; }
    // Connections accepted so far.
    int Accepted() const { return accepted_; }

    void Cut();   // ends the open connections; new ones are still taken
    void Down();  // ends them and refuses new ones until Up()
    void Up();
    void Silence(bool on);  // holds everything in flight while on
    // What the first client sent in its first read: its connection request.
    std::string FirstClientBytes();

  private:
    void Run();
    void Listen();
    void CloseAll();  // mutex_ held

    int targetPort_;
    int port_ = 0;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::mutex mutex_;
    std::vector<std::pair<int, int>> pairs_;  // client side, server side
    std::string firstClientBytes_;
    std::atomic<bool> silent_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

}  // namespace velmora::testing
