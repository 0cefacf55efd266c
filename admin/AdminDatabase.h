#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "admin/Options.h"
#include "appserver/Database.h"

namespace velmora::admin {

// A refusal of the operator's request (an account that exists already, one that does not, a
// removal that would leave references behind); main prints it and exits with 1.
class CommandError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The database URL: --db when given, otherwise the environment variable VELMORA_DB. Raises
// UsageError when neither names one.
std::string DatabaseUrl(const Options& options);

// The help text's line about where the URL comes from, shared by every database command.
extern const char* const kDatabaseHelp;

std::unique_ptr<appserver::Database> OpenDatabase(
    const Options& options, appserver::MissingFile missing = appserver::MissingFile::Refuse);

// Every value of a query's rows as text, a null as nullopt.
using Rows = std::vector<std::vector<appserver::Cell>>;

bool Exists(appserver::Database& db, const std::string& sql,
            const std::vector<appserver::Param>& params);
bool UserExists(appserver::Database& db, const std::string& name);
bool WinUserExists(appserver::Database& db, const std::string& name);
bool AppExists(appserver::Database& db, const std::string& code);

// The first column of every row, nulls as "" (for the names a show or a refusal lists).
std::vector<std::string> FirstColumn(const Rows& rows);
std::string JoinNames(const std::vector<std::string>& names);

// Prints a database command's help text, then where the database URL comes from; returns the
// exit code of a help request.
int PrintHelp(const char* text);

}  // namespace velmora::admin
