#pragma once

#include <string>

#include "bench/appserver/Latency.h"

namespace velmora::bench {

// The application query straight on the backend, one database connection per client, prepared
// once: what the server adds is measured against this.
LoadFigures DirectSqlite(const std::string& path, int clients, double seconds,
                         const std::string& appCode);
LoadFigures DirectPostgres(const std::string& url, int clients, double seconds,
                           const std::string& appCode);

}  // namespace velmora::bench
