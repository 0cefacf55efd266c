/*
 * Checks command-line values before any database work and throws UsageError naming the option. The
 * name checks share CheckGbkLine, which turns the text into GBK and back. LogTimeArgument uses
 * Digits and DaysInMonth to check a date and turns it into the log's "YYYY-MM-DD HH:MM:SS" text.
 */
#include "admin/core/ArgumentChecks.h"

#include "admin/core/Errors.h"
#include "platform/TextCodec.h"

namespace velmora::admin {

void CheckCustomerCode(const std::string& code) {
    auto allowed = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.';
    };
    // An empty code fails here, so the loop below never needs a first character; each character
    // then keeps ok true only while it is allowed.
    bool ok = !code.empty() && code.size() <= 64 && code.front() != '.';
    for (char c : code) ok = ok && allowed(c);
    if (!ok)
        throw UsageError("--code '" + code +
                         "' is not a customer code (1 to 64 letters, digits, '-', '_' or '.', "
                         "not starting with '.')");
}

void CheckGbkLine(const std::string& text, const std::string& what, size_t maxBytes) {
    // The three-byte string makes the NUL itself a searched character, which a C-string literal
    // would end on.
    if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw UsageError(what + " must be one line");
    std::string gbk = Utf8ToGbk(text);
    // A character GBK cannot hold comes back changed from the round trip, so any difference in the
    // text is refused.
    if (GbkToUtf8(gbk) != text) throw UsageError(what + " holds characters that GBK cannot write");
    if (gbk.size() > maxBytes)
        throw UsageError(what + " is " + std::to_string(gbk.size()) + " bytes in GBK, at most " +
                         std::to_string(maxBytes) + " are read");
}

const std::string& NewNameArgument(const std::string& text, const std::string& what) {
    if (text.empty()) throw UsageError(what + " is empty");
    // std::string::npos sets no byte limit, so only the one-line and GBK rules apply.
    CheckGbkLine(text, what, std::string::npos);
    return text;
}

const std::string& ClearTextArgument(const std::string& text, const std::string& what) {
    CheckGbkLine(text, what, std::string::npos);
    return text;
}

namespace {

// The number in text[at, at + count), or -1 unless it is all digits.
int Digits(const std::string& text, size_t at, size_t count) {
    // Callers keep at + count within text; count is at most 4 here, so value cannot overflow.
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // Callers check 1 <= month <= 12 first. Example: 1900 is divisible by 100 but not 400, so
    // February has 28 days; 2000 gives 29.
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

std::string LogTimeArgument(const std::string& text, const std::string& what, DayPart part) {
    // Returns std::string only so that "return refuse()" type-checks; it always throws.
    auto refuse = [&]() -> std::string {
        throw UsageError(what + " '" + text +
                         "' is not a date (YYYY-MM-DD or YYYY-MM-DD HH:MM:SS)");
    };
    if (text.size() != 10 && text.size() != 19) return refuse();
    if (text[4] != '-' || text[7] != '-') return refuse();
    int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
    // Digits gives -1 for a non-digit field, so year < 1 or month < 1 refuses it. The day check
    // runs only once month is known to be in range.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return refuse();
    std::string date = text.substr(0, 10);
    // Example: "2024-03-05" with End gives "2024-03-05 23:59:59".
    if (text.size() == 10) return date + (part == DayPart::Start ? " 00:00:00" : " 23:59:59");
    if ((text[10] != ' ' && text[10] != 'T') || text[13] != ':' || text[16] != ':') return refuse();
    int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return refuse();
    // Replaces a 'T' with a blank: "2024-03-05T07:08:09" gives "2024-03-05 07:08:09".
    return date + " " + text.substr(11);
}

}  // namespace velmora::admin
