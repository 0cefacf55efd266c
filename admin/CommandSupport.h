#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "admin/Options.h"
#include "admin/core/Accounts.h"
#include "admin/core/AdminDatabase.h"
#include "appserver/Database.h"
#include "broker/SocketConnection.h"

namespace velmora::admin {

// What the command handlers share: the database of the options, their switches and values.

// The help's paragraph on --db, --config and VELMORA_DB.
extern const char* const kDatabaseHelp;

// --db and --config, as DatabaseUrl takes them.
DatabaseChoice DatabaseChoiceOf(const Options& options);
std::unique_ptr<appserver::Database> OpenDatabase(
    const Options& options, appserver::MissingFile missing = appserver::MissingFile::Refuse);

// --if-not-exists (an add) or --if-exists (a remove) turns the refusal into a skip.
IfPresent IfPresentOption(const Options& options, const std::string& name);

// The one positional word of a command (NAME, CODE, FILE...).
const std::string& OneWord(const Options& options, const std::string& what);

// The value of a numeric option as a whole number within [min, max], or fallback when it was not
// given; UsageError naming the option otherwise.
int64_t NumberOption(const Options& options, const std::string& name, int64_t fallback, int64_t min,
                     int64_t max);

// A connection to the server that --server HOST:PORT names, with --tls-pin, and --timeout-ms for
// connecting and for each statement (timeout when not given); not yet connected.
std::unique_ptr<SocketConnection> ServerConnection(const Options& options,
                                                   std::chrono::milliseconds timeout);

}  // namespace velmora::admin
