#pragma once

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "console/HttpMessage.h"

namespace velmora::console {

// The console's HTTP(S) listener on Boost.Beast: accepts connections, reads requests (bounded
// header and body sizes, a read timeout), hands each to the handler and writes its response
// (from memory, from a file, or streamed in chunks), keeping the connection alive between
// requests. The handler runs on the io_context's threads; it may block on the database, so the
// context is run by a few threads.
class HttpServer {
  public:
    // tls null: plain HTTP.
    HttpServer(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
               std::shared_ptr<boost::asio::ssl::context> tls, HttpHandler handler);
    ~HttpServer();

    boost::asio::ip::tcp::endpoint LocalEndpoint() const;

  private:
    void Accept();

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::shared_ptr<boost::asio::ssl::context> tls_;
    std::shared_ptr<const HttpHandler> handler_;
};

// A TLS context for the console's HTTPS: the certificate chain and key (PEM), TLS 1.2 and
// later. Raises std::runtime_error naming the file at fault.
std::shared_ptr<boost::asio::ssl::context> LoadTls(const std::string& certificateFile,
                                                   const std::string& keyFile);

}  // namespace velmora::console
