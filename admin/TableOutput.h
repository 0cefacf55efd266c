#pragma once

#include <string>
#include <vector>

#include "admin/Options.h"
#include "admin/core/AdminDatabase.h"

namespace velmora::admin {

// How a list command prints its rows (--format):
//   tsv   one line per row, values separated by tabs, no header, for reading and grep: a tab
//         or line break inside a value is written \t, \n or \r, so a value can never forge a
//         column or a line (a backslash stays as it is, so Windows paths read as they are; csv
//         and json give every value back exactly); a null is the empty text
//   csv   a header line, then one line per row (RFC 4180: quoted where needed, CRLF endings)
//   json  one array of objects keyed by column name; a null is null, numbers stay numbers
enum class TableFormat { Tsv, Csv, Json };

// --format's value (tsv when not given); raises UsageError for anything else.
TableFormat FormatOption(const Options& options);

struct Column {
    std::string name;
    bool number = false;  // written without quotes in JSON
};

void PrintTable(const std::vector<Column>& columns, const Rows& rows, TableFormat format);

}  // namespace velmora::admin
