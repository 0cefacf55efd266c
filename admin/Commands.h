#pragma once

#include <string>
#include <vector>

namespace velmora::admin {

// The words after the command group, e.g. for "velmora-admin user add bob ..." the group is
// "user" and args are {"add", "bob", ...}. Each returns the process exit code.
using Args = std::vector<std::string>;

int RunEncrypt(const Args& args);   // encrypt TEXT
int RunDecrypt(const Args& args);   // decrypt CIPHERTEXT
int RunProfile(const Args& args);   // profile make|show
int RunLookup(const Args& args);    // lookup publish
int RunInit(const Args& args);      // init
int RunBackup(const Args& args);    // backup --to FILE
int RunUser(const Args& args);      // user add|passwd|set|remove|list|show
int RunWinUser(const Args& args);   // winuser add|passwd|remove|list|show
int RunApp(const Args& args);       // app add|set|remove|list|show
int RunGrant(const Args& args);     // grant USER CODE, grant list [USER]
int RunRevoke(const Args& args);    // revoke USER CODE
int RunLog(const Args& args);       // log list|prune
int RunTls(const Args& args);       // tls make|pin
int RunPing(const Args& args);      // ping --server HOST:PORT
int RunSql(const Args& args);       // sql --server HOST:PORT STATEMENT
int RunOperator(const Args& args);  // operator add|passwd|reset-totp|remove|list
int RunAudit(const Args& args);     // audit list

}  // namespace velmora::admin
