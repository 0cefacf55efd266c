#pragma once

#include <stdexcept>
#include <string>

#include "broker/ClientDataSet.h"
#include "settings/Cipher.h"
#include "signin/Statements.h"

namespace velmora::testing {

// Signs the connection in as the client does, with the account query; raises when the
// server finds no account. Statements other than the account query run only after this.
inline void SignInAs(SocketConnection& connection, const std::string& userName,
                     const std::string& password) {
    ClientDataSet account("SignIn");
    account.RemoteServer = &connection;
    account.ProviderName = "DataSetProvider1";
    account.CommandText = AccountQuery(userName, EncryptText(password));
    account.Open();
    if (account.RecordCount() != 1) throw std::runtime_error("sign-in refused for " + userName);
}

}  // namespace velmora::testing
