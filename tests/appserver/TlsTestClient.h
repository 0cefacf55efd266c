#pragma once

#include <utility>  // before Asio: its awaitable header needs std::exchange

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "broker/Wire.h"

namespace velmora::testing {

// A broker client over TLS for the tests, on Boost.Asio's SSL stream: it accepts any
// certificate and reports the one it saw. maxVersion bounds what it offers (TLS1_2_VERSION: a
// client the server must refuse).
class TlsTestClient {
  public:
    explicit TlsTestClient(int maxVersion = 0);

    // Connects to 127.0.0.1:port and completes the handshake; false when either fails.
    bool Connect(int port, std::chrono::milliseconds limit = std::chrono::seconds(5));
    bool Send(const std::string& bytes, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // The next frame, nullopt when the server closed first or nothing came in time.
    std::optional<wire::Message> ReadFrame(std::chrono::milliseconds limit);
    // The subject name of the server's certificate (after Connect).
    std::string PeerSubject();

  private:
    bool RunFor(std::chrono::milliseconds limit, const bool& done);

    boost::asio::io_context io_;
    boost::asio::ssl::context context_;
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
};

// A self-signed certificate and key for 127.0.0.1 with the given common name, made by the
// openssl tool into certificateFile and keyFile.
void MakeTestCertificate(const std::string& certificateFile, const std::string& keyFile,
                         const std::string& commonName);

}  // namespace velmora::testing
