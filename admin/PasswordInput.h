#pragma once

#include <set>
#include <string>

#include "admin/Options.h"

namespace velmora::admin {

// Where a command takes a password from, so that none has to stand on a command line, where
// the process list and the shell's history keep it:
//   --password-stdin      the first line of standard input
//   --password-file FILE  the first line of FILE
//   (none of them)        a prompt on the terminal, without echo, asked twice
//   --password PW         the command line itself, for scripts that have nothing better
// A line ending ("\n" or "\r\n") is not part of the password. At most one source may be named.
// The help's paragraph on these options:
extern const char* const kPasswordHelp;

// The clear text, checked as a new password (NewPassword); what names it in the prompt
// ("password for user bob"). Raises UsageError when no source is named and there is no terminal
// to ask on, CommandError naming the file or the input that could not be read.
std::string ReadPassword(const Options& options, const std::string& what);

}  // namespace velmora::admin
