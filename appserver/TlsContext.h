#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include <boost/asio/ssl/context.hpp>

namespace velmora::appserver {

class TlsSetupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The server's side of TLS: its certificate chain and key (PEM files), TLS 1.3 only, no
// session tickets (a broker connection lives for a whole session; resuming saves nothing).
// Connections hold it by shared pointer, so a reload leaves connections already open on the
// old one.
class TlsContext {
  public:
    // Raises TlsSetupError naming the file and what is wrong with it.
    static std::shared_ptr<const TlsContext> Load(const std::string& certificateFile,
                                                  const std::string& keyFile);

    SSL_CTX* Native() const {
        return const_cast<boost::asio::ssl::context&>(context_).native_handle();
    }

  private:
    TlsContext();
    boost::asio::ssl::context context_;
};

}  // namespace velmora::appserver
