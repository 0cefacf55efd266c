// encrypt and decrypt: the string cipher, for checks by hand and for values written by hand
// into the database or a settings file.
#include <cstdio>
#include <iostream>
#include <string>

#include "admin/CommandSupport.h"
#include "admin/Commands.h"
#include "admin/core/ArgumentChecks.h"
#include "settings/Cipher.h"

namespace velmora::admin {
namespace {

// The first line of standard input without its ending.
std::string FirstLineOfInput() {
    std::string line;
    if (!std::getline(std::cin, line) && line.empty())
        throw CommandError("--stdin: standard input is empty");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

int Encrypt(const Options& options) {
    std::string text;
    if (options.Has("stdin")) {
        options.ExpectPositional(0, "no TEXT with --stdin");
        text = FirstLineOfInput();
    } else {
        text = OneWord(options, "TEXT");
    }
    std::printf("%s\n", EncryptText(ClearTextArgument(text, "TEXT")).c_str());
    return 0;
}

int Decrypt(const Options& options) {
    const std::string& cipher = OneWord(options, "CIPHERTEXT");
    std::string clear = DecryptText(cipher);
    // The empty text has a cipher text of its own; anything else that comes back empty failed.
    if (clear.empty() && cipher != EncryptText(""))
        throw CommandError("not a cipher text of this installation");
    std::printf("%s\n", clear.c_str());
    return 0;
}

}  // namespace velmora::admin
