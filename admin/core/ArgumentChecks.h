#pragma once

#include <string>

namespace velmora::admin {

// Checks of command-line values shared by the commands; each raises UsageError naming the option.

// A customer code names a file on the lookup server and goes into its address unchanged, so it
// is kept to letters, digits, '-', '_' and '.', does not start with '.', and is at most 64 long.
void CheckCustomerCode(const std::string& code);

// One line of text that GBK can hold, at most maxBytes long in GBK; what names it in messages.
void CheckGbkLine(const std::string& text, const std::string& what, size_t maxBytes);

// A name for a new row (a user, a Windows account, an application code or caption): not empty,
// one line, and only characters that GBK holds, since the client types and shows names in GBK
// and a name it cannot write could never be signed in with or shown. Returns the name.
const std::string& NewNameArgument(const std::string& text, const std::string& what);

// A clear text for the cipher, which works on GBK bytes: a character GBK cannot hold would turn
// into '?' and give several texts one cipher text. Returns the text; messages never repeat it.
const std::string& ClearTextArgument(const std::string& text, const std::string& what);

// Where a time given on the command line falls in the log's date-time texts.
enum class DayPart { Start, End };

// A date "YYYY-MM-DD" or a date and time "YYYY-MM-DD HH:MM:SS" (a 'T' may stand for the blank),
// as the log's date-time text; a date alone stands for the first or the last second of that day.
// Raises UsageError naming what for anything else, an impossible date included.
std::string LogTimeArgument(const std::string& text, const std::string& what, DayPart part);

}  // namespace velmora::admin
