#pragma once

#include <utility>  // before Asio: its awaitable header needs std::exchange

#include <boost/asio.hpp>
#include <functional>
#include <memory>
#include <string>

#include "appserver/SignInPolicy.h"
#include "appserver/StatementExecutor.h"
#include "broker/Wire.h"

namespace velmora::appserver {

// What a session needs of the server.
struct SessionContext {
    StatementExecutor& executor;
    boost::asio::thread_pool& blockingPool;  // where statements that may block run
    SignInPolicy& signIn;
};

// The statements of one client connection, as the account it signed in as may run them. The
// connection hands it each request; the session decides, runs the statement where it may block
// and answers through the callback on the connection's strand.
class ClientSession : public std::enable_shared_from_this<ClientSession> {
  public:
    using Reply = std::function<void(wire::Message)>;

    // strand: the connection's executor, where every reply is delivered. peerAddress is the
    // client's address without its port; peer names the client in log lines.
    ClientSession(const SessionContext& context, boost::asio::any_io_executor strand,
                  std::string peerAddress, std::string peer);

    bool SignedIn() const { return signedIn_; }

    // Answers one request: reply runs exactly once, on the strand, unless Cancel() came first.
    // Called on the strand, one request at a time.
    void Serve(const wire::Request& request, Reply reply);

    // The connection ends: no reply is delivered after this.
    void Cancel() { cancelled_ = true; }

  private:
    const SessionContext& context_;
    boost::asio::any_io_executor strand_;
    std::string peerAddress_;
    std::string peer_;
    bool signedIn_ = false;
    bool cancelled_ = false;
};

}  // namespace velmora::appserver
