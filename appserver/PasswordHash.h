#pragma once

#include <string>

namespace velmora::appserver {

// Sign-in passwords at rest. TSUsers.Password holds an Argon2id hash (libsodium's encoded form,
// "$argon2id$v=19$m=...,t=...,p=...$salt$hash") of the cipher text the client sends; the cost
// parameters travel inside the text, so raising them later leaves older hashes verifiable.
// Older rows may still hold the cipher text itself.

// A fresh salted hash of the password's cipher text. Takes tens of milliseconds: never call it
// on a socket thread.
std::string HashSignInPassword(const std::string& cipherText);

// True when the stored text is a hash this module made (as opposed to a legacy cipher text).
bool IsSignInPasswordHash(const std::string& stored);

// Checks the cipher text against the stored value: a hash is verified, a legacy cipher text is
// compared in constant time. Costs as much as a hash for every input.
bool VerifySignInPassword(const std::string& stored, const std::string& cipherText);

// True when the stored value should be written again: a legacy cipher text, or a hash with
// weaker parameters than the current ones.
bool SignInPasswordNeedsRehash(const std::string& stored);

// Spends the time of one verification without a stored value, so an unknown user name is
// answered no faster than a wrong password.
void SpendVerificationTime(const std::string& cipherText);

}  // namespace velmora::appserver
