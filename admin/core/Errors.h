#pragma once

#include <stdexcept>

namespace velmora::admin {

// The three ways the administration rules refuse a request. The command line maps them to its
// exit codes (2, 1 and 3); another front end (the web console) maps them to its own answers.

// A value that can never be right (an empty name, a date that does not exist, an option of
// another command): the request itself is wrong.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A refusal of a well-formed request (an account that does not exist, a removal that would
// leave references behind, a database that cannot be reached), or a failure carrying it out.
class CommandError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What an add would make exists already. Scripts tell it apart from other refusals (its own
// exit code), or ask for it to be no refusal at all (--if-not-exists).
class ExistsError : public CommandError {
  public:
    using CommandError::CommandError;
};

}  // namespace velmora::admin
