#pragma once

#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "appserver/AccountBinding.h"
#include "appserver/Database.h"
#include "appserver/StatementParser.h"
#include "broker/Wire.h"

namespace velmora::appserver {

// A TSUsers row as stored: Password holds a hash or, in an older row, a cipher text.
struct StoredAccount {
    std::string userName;
    std::string password;
    std::optional<std::string> winUserName;
};

// A user's catalogue: the codes granted, and the captions of those that have an application.
struct StoredCatalogue {
    std::set<std::string> appCodes;
    std::set<std::string> appCaptions;
};

// A request that is not a contract statement: the reply it gets and, for the log, why (never
// the statement's text, which may hold a cipher text).
struct Refusal {
    wire::Message reply;
    std::string why;
};

// The provider "DataSetProvider1": takes requests apart and runs contract statements, each as
// a prepared statement with its literals bound. Which statement a connection may run is its
// ClientSession's business; this class only knows the statements and the database.
class StatementExecutor {
  public:
    static constexpr const char* kProviderName = "DataSetProvider1";

    explicit StatementExecutor(Database& database) : database_(database) {}

    // True when a statement may wait long, so it runs off the socket threads.
    bool MayBlock(StatementKind kind) const { return database_.MayBlock(!IsQuery(kind)); }

    // The contract statement of the request, or its refusal.
    std::variant<ParsedStatement, Refusal> Check(const wire::Request& request) const;
    // The reply of a statement outside the contract, which every refused statement gets.
    static wire::Message NotAllowed() { return wire::Error{"statement not allowed"}; }

    // Runs a statement as the client sent it. Never raises: a database failure becomes an
    // Error reply and a log line naming peer.
    wire::Message Run(const ParsedStatement& statement, wire::RequestKind kind,
                      const std::string& peer);
    // The logout update for the given rows only, whichever form the client sent.
    wire::Message RunLogout(const ParsedStatement& logout,
                            const std::vector<InsertedLoginRow>& rows, const std::string& peer);

    // The account query's reply for an account found (Password carries what the client sent)
    // and for none.
    static wire::Message AccountRows(const StoredAccount& account, const std::string& cipherText);
    static wire::Message NoAccountRows();
    // The database failure as the client is told it, and logged with peer.
    static wire::Message Failure(const DatabaseError& error, StatementKind kind,
                                 const std::string& peer);

    // What the sign-in reads and writes; these raise DatabaseError.
    std::vector<StoredAccount> FindAccounts(const std::string& userName);
    StoredCatalogue ReadCatalogue(const std::string& userName);
    // True when the account is locked (VelmoraLocks).
    bool IsLocked(const std::string& userName);
    // Replaces an account's stored password, unless it changed meanwhile.
    void ReplacePassword(const std::string& userName, const std::string& was,
                         const std::string& now);

  private:
    Database& database_;
};

const char* StatementName(StatementKind kind);

}  // namespace velmora::appserver
