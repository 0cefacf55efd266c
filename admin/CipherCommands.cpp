#include <cstdio>
#include <string>

#include "admin/ArgumentChecks.h"
#include "admin/Commands.h"
#include "admin/Options.h"
#include "settings/Cipher.h"

namespace velmora::admin {
namespace {

constexpr const char* kEncryptHelp =
    "usage: velmora-admin encrypt [--] TEXT\n"
    "\n"
    "Prints the cipher text of TEXT under the library's built-in key, as stored for a\n"
    "remembered password, an account password or a Windows password. Put '--' before a TEXT\n"
    "that starts with '--'.\n";

constexpr const char* kDecryptHelp =
    "usage: velmora-admin decrypt [--] CIPHERTEXT\n"
    "\n"
    "Prints the clear text of CIPHERTEXT. A text that does not decrypt (damaged, cut short,\n"
    "made under another key) prints nothing and exits with 1.\n";

// The one word of the command. Everything after "--" is taken as it is, so a text that starts
// like an option can still be given.
struct OneWord {
    bool help = false;
    std::string word;
};

OneWord ParseOneWord(const Args& args, const std::string& what) {
    Args before = args, after;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--") continue;
        before.assign(args.begin(), args.begin() + std::ptrdiff_t(i));
        after.assign(args.begin() + std::ptrdiff_t(i) + 1, args.end());
        break;
    }
    // A word that looks like an option may be the secret itself: it is refused without being
    // repeated on the terminal.
    for (const std::string& word : before)
        if (word.size() > 2 && word.compare(0, 2, "--") == 0 && word != "--help")
            throw UsageError("unknown option; put '--' before a " + what +
                             " that starts with '--'");
    Options options(before, {});
    if (options.Help()) return {true, {}};
    Args words = options.Positional();
    words.insert(words.end(), after.begin(), after.end());
    if (words.size() != 1)
        throw UsageError("expected one " + what + ", got " + std::to_string(words.size()));
    return {false, words.front()};
}

}  // namespace

int RunEncrypt(const Args& args) {
    OneWord input = ParseOneWord(args, "TEXT");
    if (input.help) {
        std::fputs(kEncryptHelp, stdout);
        return 0;
    }
    std::printf("%s\n", EncryptText(ClearTextArgument(input.word, "TEXT")).c_str());
    return 0;
}

int RunDecrypt(const Args& args) {
    OneWord input = ParseOneWord(args, "CIPHERTEXT");
    if (input.help) {
        std::fputs(kDecryptHelp, stdout);
        return 0;
    }
    std::string clear = DecryptText(input.word);
    // The empty text has a cipher text of its own; anything else that comes back empty failed.
    if (clear.empty() && input.word != EncryptText("")) {
        std::fputs("velmora-admin decrypt: not a cipher text of this installation\n", stderr);
        return 1;
    }
    std::printf("%s\n", clear.c_str());
    return 0;
}

}  // namespace velmora::admin
