/*
 * Turns rows of nullable cells into tsv, csv or json text. FormatOption reads the choice from
 * --format. PrintTable walks the rows once, escaping each cell with the helper for that format,
 * builds the whole output in one string and writes it to standard output with a single fwrite.
 * Only csv and json use the column list, and only json reads each column's number flag.
 */
#include "admin/TableOutput.h"

#include <cstdio>

namespace velmora::admin {

namespace {

std::string TsvValue(const appserver::Cell& cell) {
    std::string out;
    // A null cell becomes the empty text, and only tab, line feed and carriage return are
    // rewritten as two-character escapes, so "a<TAB>b" prints as a\tb.
    for (char c : cell.value_or("")) {
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string CsvValue(const std::string& text) {
    // Text without a comma, quote, CR or LF goes out as it is; otherwise it is wrapped in quotes
    // with each inner quote doubled, so say "hi", becomes "say ""hi"","
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A number column's value goes out bare only when it is one; anything else stays a string.
bool IsWholeNumber(const std::string& text) {
    size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
    // An optional minus, then digits only, up to 19 characters counting the minus: "-42" passes,
    // while "4.2", "" and "-" do not.
    if (text.size() == start || text.size() > 19) return false;
    for (size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

std::string JsonValue(const Column& column, const appserver::Cell& cell) {
    // A null cell is written as null even in a number column.
    if (!cell) return "null";
    if (column.number && IsWholeNumber(*cell)) return *cell;
    return JsonString(*cell);
}

}  // namespace

TableFormat FormatOption(const Options& options) {
    std::string format = options.Value("format", "tsv");
    if (format == "tsv") return TableFormat::Tsv;
    if (format == "csv") return TableFormat::Csv;
    if (format == "json") return TableFormat::Json;
    throw UsageError("--format '" + format + "' is none of tsv, csv and json");
}

void PrintTable(const std::vector<Column>& columns, const Rows& rows, TableFormat format) {
    std::string out;
    if (format == TableFormat::Tsv) {
        for (const auto& row : rows) {
            for (size_t i = 0; i < row.size(); ++i) out += (i ? "\t" : "") + TsvValue(row[i]);
            out += "\n";
        }
    } else if (format == TableFormat::Csv) {
        for (size_t i = 0; i < columns.size(); ++i)
            out += (i ? "," : "") + CsvValue(columns[i].name);
        out += "\r\n";
        for (const auto& row : rows) {
            for (size_t i = 0; i < row.size(); ++i)
                out += (i ? "," : "") + CsvValue(row[i].value_or(""));
            out += "\r\n";
        }
    } else {
        out += "[";
        for (size_t r = 0; r < rows.size(); ++r) {
            // Each object starts on its own line with one leading space; an empty table prints []
            // on one line.
            out += r ? ",\n {" : "\n {";
            // Pairs stop at the shorter of the column list and the row.
            for (size_t i = 0; i < columns.size() && i < rows[r].size(); ++i)
                out += (i ? ", " : "") + JsonString(columns[i].name) + ": " +
                       JsonValue(columns[i], rows[r][i]);
            out += "}";
        }
        out += rows.empty() ? "]\n" : "\n]\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace velmora::admin
