#pragma once

#include <boost/program_options/options_description.hpp>

namespace velmora::appserver {

// What paces password guessing; velmora-appserver's options set it.
struct SignInSettings {};

// Declares the options that fill SignInSettings (the server's command line and its
// configuration file share them).
void AddSignInOptions(boost::program_options::options_description& options,
                      SignInSettings& settings);

// Shared by every connection of the server: the state of sign-ins across connections (failed
// attempts per address and per user name). Safe from any thread.
class SignInPolicy {
  public:
    explicit SignInPolicy(const SignInSettings& settings) : settings_(settings) {}

  private:
    SignInSettings settings_;
};

}  // namespace velmora::appserver
