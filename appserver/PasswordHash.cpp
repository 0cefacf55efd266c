/*
 * Hashes and verifies sign-in passwords with libsodium's Argon2id string functions at the fixed
 * cost below, running the one-time library initialisation at the top of each entry point.
 * Verification has two paths: a libsodium check for encoded hashes, and a constant-time byte
 * comparison for legacy rows. The legacy path first spends a dummy verification against a hash
 * built once, so both paths cost about the same.
 */
#include "appserver/PasswordHash.h"

#include <sodium.h>

#include <mutex>
#include <stdexcept>

namespace velmora::appserver {
namespace {

// Three passes over 32 MiB: about 30 ms on one core here (bench/appserver/run measures it).
// Raising either makes older hashes due for rehashing at their next sign-in.
constexpr unsigned long long kOpsLimit = 3;
constexpr size_t kMemLimit = 32u * 1024 * 1024;
constexpr const char kHashPrefix[] = "$argon2id$";

void InitialiseSodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        // If sodium_init fails, std::call_once rethrows and leaves the flag unset, so the next
        // call tries again.
        if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
    });
}

const std::string& DummyHash() {
    // A function-local static: the first caller pays one full hash of a fixed text, and concurrent
    // first callers wait for that one build.
    static const std::string hash = HashSignInPassword("velmora: no such user");
    return hash;
}

}  // namespace

std::string HashSignInPassword(const std::string& cipherText) {
    InitialiseSodium();
    char encoded[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(encoded, cipherText.data(), cipherText.size(), kOpsLimit, kMemLimit,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("out of memory while hashing a password");
    return encoded;
}

bool IsSignInPasswordHash(const std::string& stored) {
    // A stored value shorter than the prefix compares unequal, so empty or short legacy values are
    // never taken for hashes.
    return stored.compare(0, sizeof kHashPrefix - 1, kHashPrefix) == 0;
}

bool VerifySignInPassword(const std::string& stored, const std::string& cipherText) {
    InitialiseSodium();
    if (IsSignInPasswordHash(stored))
        return crypto_pwhash_str_verify(stored.c_str(), cipherText.data(), cipherText.size()) == 0;
    SpendVerificationTime(cipherText);
    // The length check comes first because sodium_memcmp compares equal-sized buffers.
    return stored.size() == cipherText.size() &&
           sodium_memcmp(stored.data(), cipherText.data(), stored.size()) == 0;
}

bool SignInPasswordNeedsRehash(const std::string& stored) {
    InitialiseSodium();
    return !IsSignInPasswordHash(stored) ||
           crypto_pwhash_str_needs_rehash(stored.c_str(), kOpsLimit, kMemLimit) != 0;
}

void SpendVerificationTime(const std::string& cipherText) {
    InitialiseSodium();
    // The outcome is meaningless; only the time spent counts.
    volatile int outcome =
        crypto_pwhash_str_verify(DummyHash().c_str(), cipherText.data(), cipherText.size());
    (void)outcome;
}

}  // namespace velmora::appserver
