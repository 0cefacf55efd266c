#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "broker/Wire.h"

namespace velmora {

class TlsChannel;

// The one TCP connection of a client to the application server. Every call blocks the calling
// thread, bounded by ConnectTimeout (connect and hello) or StatementTimeout (one request and its
// reply). A broken connection or a time-out closes the connection and raises BrokerError; the
// connection is never reopened behind the caller's back.
//
// With a TlsPin the connection speaks TLS 1.3 and nothing else, and only to a server whose
// public key the pin names (the hello goes out only after that check); without one it is plain.
class SocketConnection {
  public:
    SocketConnection();
    ~SocketConnection();
    SocketConnection(const SocketConnection&) = delete;
    SocketConnection& operator=(const SocketConnection&) = delete;

    std::string Host;
    int Port = 3390;
    std::string ServerName;
    std::string TlsPin;  // "sha256/<base64>" of the server's public key; "" = plain
    std::chrono::milliseconds ConnectTimeout{10000};
    std::chrono::milliseconds StatementTimeout{30000};

    bool Connected() const { return socket_ >= 0; }
    // true: connects and greets the server object ServerName, unless already open (then the
    // open connection stays, whatever Host and Port now say). An open connection that the server
    // has ended meanwhile (it closes one that has not signed in after a while, as a user
    // retypes a refused password) is opened afresh. false: closes; closed stays closed.
    void SetConnected(bool on);

    // Sends one request and returns its reply, Rows or Affected. An Error reply raises
    // ServerError with the server's text and leaves the connection open.
    wire::Message Exchange(const wire::Request& request);

  private:
    using Deadline = std::chrono::steady_clock::time_point;

    void Open();
    void Close();
    bool EndedByServer() const;
    int ConnectSocket(Deadline deadline);
    void StartTls(Deadline deadline);
    void Greet(Deadline deadline);
    void SendAll(const std::string& bytes, Deadline deadline);
    void Fill(size_t count, Deadline deadline);
    wire::Message ReadMessage(Deadline deadline);
    // What the socket (or the TLS channel) takes or gives now: 0 bytes means wait for events.
    size_t SendSome(const char* data, size_t size, short& events);
    size_t ReceiveSome(char* data, size_t size, short& events);
    void WaitFor(short events, Deadline deadline);
    [[noreturn]] void Fail(const std::string& text);

    int socket_ = -1;
    std::unique_ptr<TlsChannel> tls_;  // set while a pinned connection is open
    std::string inbox_;                // bytes received and not yet decoded
};

}  // namespace velmora
