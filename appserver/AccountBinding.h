#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "appserver/StatementParser.h"

namespace velmora::appserver {

// The account a connection signed in as, as its rows stood at the sign-in.
struct SignedInAccount {
    std::string userName;               // TSUsers.UserName
    std::string winUserName;            // TSUsers.WinUserName; null reads as the empty text
    std::string password;               // TSUsers.Password as it stood (a hash)
    std::set<std::string> appCodes;     // the user's TSUserApps codes
    std::set<std::string> appCaptions;  // AppName of the TSApps rows of those codes
};

// A login row this connection inserted: the values the insert wrote.
struct InsertedLoginRow {
    int logKey = 0;
    std::string userName, appName, loginTime, computerName;
    bool operator==(const InsertedLoginRow&) const = default;
};

// Which contract statements one connection may run. A connection starts signed out, when only
// the account query may run. Signed in, it may reach its own account's rows and nothing else:
// its Windows account, its catalogue, the applications of that catalogue, login rows that name
// it and one of its applications, and the logout time of the login rows it inserted itself.
class AccountBinding {
  public:
    bool SignedIn() const { return account_.has_value(); }
    // The account signed in as; only while SignedIn().
    const SignedInAccount& Current() const { return *account_; }

    void SignIn(SignedInAccount account);
    void SignOut();  // forgets the account and the rows inserted under it
    // The catalogue as it stands now, read again when the client asks for it.
    void RefreshCatalogue(std::set<std::string> appCodes, std::set<std::string> appCaptions);

    // True when the statement may run on this connection now.
    bool Allows(const ParsedStatement& statement) const;

    // A login row insert that Allows() let through has written its row.
    void Inserted(const ParsedStatement& insert);
    // The rows a logout update that Allows() let through reaches: the rows this connection
    // inserted with its key (and, in the narrowed form, its login time and computer name).
    std::vector<InsertedLoginRow> RowsFor(const ParsedStatement& logout) const;

  private:
    std::optional<SignedInAccount> account_;
    std::vector<InsertedLoginRow> inserted_;
};

}  // namespace velmora::appserver
