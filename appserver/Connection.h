#pragma once

#include <utility>  // before Asio: its awaitable header needs std::exchange

#include <boost/asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "appserver/ClientSession.h"
#include "broker/Wire.h"

namespace velmora::appserver {

// Settings every connection shares.
struct ConnectionContext {
    SessionContext session;                  // what each connection's statements need
    std::chrono::milliseconds frameTimeout;  // for the hello, and for a frame once it started
    std::string serverName;                  // the server object clients must name
};

// One client. Its handlers run on the socket's strand, one at a time. It waits without a
// buffer until bytes arrive (so idle sessions cost little), reads what has come, answers each
// whole frame, and waits again; a frame that has begun must be complete within the frame
// time-out. A protocol fault gets one Error reply and
// closes this connection only.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    using Socket = boost::asio::ip::tcp::socket;

    // onEnd runs when the connection object goes away, with its address.
    Connection(Socket socket, const ConnectionContext& context,
               std::function<void(Connection*)> onEnd);
    ~Connection();

    void Start();
    void Stop();  // from any thread: ends the connection as the server shuts down

  private:
    void WaitForFrame();
    void ReadAvailable();
    void TakeFrame();
    void Handle(wire::Message message);
    void Greet(const wire::Hello& hello);
    void Serve(const wire::Request& request);
    void Send(const wire::Message& reply, bool thenClose, const std::string& reason = "");
    void AfterSend(bool thenClose, const std::string& reason);
    void Fault(const std::string& text);
    void ArmTimer();
    void DisarmTimer();
    void Finish(const std::string& reason);

    Socket socket_;
    boost::asio::steady_timer timer_;
    const ConnectionContext& context_;
    std::function<void(Connection*)> onEnd_;
    std::string peer_;
    std::shared_ptr<ClientSession> session_;
    std::string inbox_;  // bytes received and not yet handled
    std::string outgoing_;
    bool greeted_ = false;
    bool finished_ = false;
    bool faulted_ = false;
    bool timerArmed_ = false;
    unsigned timerGeneration_ = 0;
    unsigned statements_ = 0;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace velmora::appserver
