#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "appserver/Database.h"

namespace velmora::admin {

// The web console's operators (VelmoraOperators): accounts of their own, apart from the users
// who sign in with the client. The password is kept as an Argon2id hash, as the users' are; the
// second factor is a TOTP secret, first pending and then, once the operator has typed a code
// made from it, enrolled.
struct OperatorAccount {
    std::string name;
    std::string passwordHash;
    std::string totpSecret;  // base32; empty before enrolment began
    bool totpEnrolled = false;
    int64_t totpLastStep = 0;  // the time step of the last code accepted, never accepted again
    std::string createdAt;
};

void AddOperator(appserver::Database& db, const std::string& name, const std::string& password);
void SetOperatorPassword(appserver::Database& db, const std::string& name,
                         const std::string& password);
void RemoveOperator(appserver::Database& db, const std::string& name);
// Forgets the second factor: the operator enrols again at the next sign-in.
void ResetOperatorTotp(appserver::Database& db, const std::string& name);
std::optional<OperatorAccount> FindOperator(appserver::Database& db, const std::string& name);
std::vector<OperatorAccount> ListOperators(appserver::Database& db);

// Keeps a new secret pending until ConfirmOperatorTotp; refused once enrolled.
void BeginOperatorTotp(appserver::Database& db, const std::string& name, const std::string& secret);
void ConfirmOperatorTotp(appserver::Database& db, const std::string& name, int64_t step);
// Takes a time step for a sign-in; false when it is not later than the last one taken (a code
// replayed), decided in the one update so two sign-ins cannot both take it.
bool TakeOperatorTotpStep(appserver::Database& db, const std::string& name, int64_t step);

}  // namespace velmora::admin
