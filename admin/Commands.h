/*
 * Declares one handler per row of the command table; each receives the parsed Options with any
 * action word already removed and returns the process exit code.
 */
#pragma once

#include "admin/Options.h"

namespace velmora::admin {

// The handlers of the command table (CommandTable.cpp), one per command. Each gets the words
// after its action and returns the exit code.

int Encrypt(const Options& options);
// On a text that does not decrypt, prints nothing and returns 1, as the group help states.
int Decrypt(const Options& options);

int ProfileMake(const Options& options);
int ProfileShow(const Options& options);
int LookupPublish(const Options& options);
int TlsMake(const Options& options);
int TlsPin(const Options& options);

// These three take only the database options; Init is the one row whose OpenDatabase may create a
// missing SQLite file.
int Init(const Options& options);
int Backup(const Options& options);
int Restore(const Options& options);

int UserAdd(const Options& options);
int UserPasswd(const Options& options);
int UserSet(const Options& options);
int UserRemove(const Options& options);
int UserList(const Options& options);
int UserShow(const Options& options);
int UserLock(const Options& options);
int UserUnlock(const Options& options);

int WinUserAdd(const Options& options);
int WinUserPasswd(const Options& options);
int WinUserRemove(const Options& options);
int WinUserList(const Options& options);
int WinUserShow(const Options& options);

int AppAdd(const Options& options);
int AppSet(const Options& options);
int AppRemove(const Options& options);
int AppList(const Options& options);
int AppShow(const Options& options);
// Runs for "grant USER CODE", the grant row without an action word.
int GrantAdd(const Options& options);
int GrantList(const Options& options);
int RevokeGrant(const Options& options);

int LogList(const Options& options);
int LogPrune(const Options& options);

int SessionList(const Options& options);
int SessionEnd(const Options& options);

int OperatorAdd(const Options& options);
int OperatorPasswd(const Options& options);
int OperatorResetTotp(const Options& options);
int OperatorRemove(const Options& options);
int OperatorList(const Options& options);
int AuditList(const Options& options);

// Ping and Sql take the server options instead of the database ones, so they never open the
// database directly.
int Ping(const Options& options);
int Sql(const Options& options);

}  // namespace velmora::admin
