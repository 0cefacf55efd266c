#pragma once

#include <utility>  // before Asio: its awaitable header needs std::exchange

#include <boost/asio.hpp>
#include <memory>
#include <string>

#include "appserver/DatabaseHealth.h"
#include "appserver/Metrics.h"

namespace velmora::appserver {

// The operator's HTTP endpoint, off unless --http names an address (keep it on loopback or a
// management network: it has no authentication):
//   GET /healthz  200 when the database answers within the health bound, 503 with the reason
//                 otherwise; a small JSON body either way
//   GET /metrics  every metric in the Prometheus text format
// It runs on the server's io_context, all of it on one strand: a few scrapes and checks a
// second are all it is for. It holds a bounded number of connections, each with a time-out.
class HttpListener {
  public:
    HttpListener(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
                 ServerMetrics& metrics, DatabaseHealth& health);
    ~HttpListener();

    std::string Address() const;  // host:port actually bound
    void Start();
    void Stop();  // closes the acceptor and every connection

  private:
    class Exchange;
    struct Shared;

    void Accept();

    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace velmora::appserver
