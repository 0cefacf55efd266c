#pragma once

#include <string>

#include "appserver/Database.h"
#include "broker/Wire.h"

namespace velmora::appserver {

// The provider "DataSetProvider1": turns one request into its reply. Only contract statements
// run, each as a prepared statement with its literals bound; everything else is refused.
class StatementExecutor {
  public:
    static constexpr const char* kProviderName = "DataSetProvider1";

    explicit StatementExecutor(Database& database) : database_(database) {}

    bool MayBlock(const wire::Request& request) const {
        return database_.MayBlock(request.kind == wire::RequestKind::Execute);
    }

    // Never raises for a client's fault or a database failure: those become Error replies.
    // peer names the client in log lines.
    wire::Message Run(const wire::Request& request, const std::string& peer);

  private:
    Database& database_;
};

}  // namespace velmora::appserver
