#pragma once

#include <memory>
#include <string>

#include "tests/common/TestSupport.h"

namespace velmora::testing {

// xrdp with its session manager on a free loopback port, through scripts/xrdp-fixture; stopped
// with every session at destruction.
class XrdpFixture {
  public:
    // Policy "UBC": a new session for every connection; "Default": a user who connects again goes
    // back into the running session.
    explicit XrdpFixture(const std::string& policy = "UBC");
    ~XrdpFixture();
    XrdpFixture(const XrdpFixture&) = delete;
    XrdpFixture& operator=(const XrdpFixture&) = delete;

    int Port() const { return port_; }
    const std::string& Account() const { return account_; }
    const std::string& Password() const { return password_; }
    // The certificate xrdp presents (PEM file).
    std::string CertificateFile() const { return (state_ / "cert.pem").string(); }
    // xrdp's own log.
    std::string Log() const;

  private:
    TempDir state_;
    int port_ = 0;
    std::string account_;
    std::string password_;
};

}  // namespace velmora::testing
