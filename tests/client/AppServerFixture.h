#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/common/TestSupport.h"

namespace velmora::testing {

// A real velmora-appserver on a free loopback port over a fresh SQLite installation made with
// velmora-admin. The server's log goes to a file the test can read.
class AppServerFixture {
public:
    // serverOptions go to velmora-appserver after --listen and --db (e.g. --tls-cert FILE).
    explicit AppServerFixture(const std::vector<std::string>& serverOptions = {});
    ~AppServerFixture();

    int Port() const { return port_; }
    std::string DbUrl() const { return "sqlite:" + (dir_ / "velmora.db").string(); }

    // Runs velmora-admin with --db added after the words; fails the test when it fails.
    ProcessResult Admin(std::vector<std::string> words, bool withDb = true) const;
    // The rows of "velmora-admin log list", each split at its tabs.
    std::vector<std::vector<std::string>> LogRows() const;
    // Runs one statement through the broker, as an operator would.
    ProcessResult Sql(const std::string& statement) const;
    std::string ServerLog() const;

private:
    TempDir dir_;
    int port_;
    pid_t pid_ = -1;
};

}  // namespace velmora::testing
