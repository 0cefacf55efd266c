#pragma once

#include <string>
#include <vector>

#include "bench/appserver/Latency.h"

namespace velmora::bench {

// What the load signs in as: the seeded account, its cipher text and its catalogue.
struct BenchAccount {
    std::string user;
    std::string cipher;
    std::string winUser;
    std::vector<std::string> appCodes;
    std::string appCaption;  // the caption of appCodes[0], for the login row
};

// The statements after the sign-in, through the application server: each client signs in once
// on its own broker connection, then runs the application query as the catalogue fill sends it
// (close, command text, open, row count). totalRate 0: back to back; otherwise that many
// statements per second in all.
LoadFigures ServerLoad(const std::string& host, int port, int clients, double seconds,
                       const BenchAccount& account, double totalRate);

// Whole sign-ins: on each client's connection, over and over, the account query, the
// Windows-account query, the catalogue query, one application query per catalogue row and the
// login row insert. One latency per whole sign-in. withAccountQuery false: the same after one
// sign-in, without the account query, so the two together give the account query's share.
LoadFigures SignInLoad(const std::string& host, int port, int clients, double seconds,
                       const BenchAccount& account, bool withAccountQuery = true);

// Opens `count` greeted connections that then stay idle, and prints the server's resident
// memory before and after (from /proc/PID/status); checks that the server still answers.
int IdleConnections(const std::string& host, int port, int count, int serverPid,
                    const BenchAccount& account);

}  // namespace velmora::bench
