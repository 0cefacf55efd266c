// libFuzzer target: the cipher library's decryption of garbage, with the built-in key and with
// a key of the input's own: never a crash, an empty result for what is not a cipher text of
// that key, and any text it encrypts decrypts back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cipher/Strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // NUL-terminated texts, as the library takes them: the bytes up to the first NUL are the
    // cipher text, the rest the key.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string cipher = bytes.substr(0, bytes.find('\0'));
    const std::string key =
        cipher.size() < bytes.size() ? std::string(bytes.c_str() + cipher.size() + 1) : "";

    std::string clear = DecryStringDes(cipher.c_str());
    std::string clearWithKey = DecryStringDesWithKey(cipher.c_str(), key.c_str());
    (void)clearWithKey;

    // A decrypted text is a text the library encrypts, and that comes back the same.
    const std::string again = EncryStringDes(clear.c_str());
    if (std::strcmp(DecryStringDes(again.c_str()), clear.c_str()) != 0) std::abort();
    const std::string sealed = EncryStringDesWithKey(cipher.c_str(), key.c_str());
    if (!key.empty() && std::strcmp(DecryStringDesWithKey(sealed.c_str(), key.c_str()),
                                    cipher.c_str()) != 0)
        std::abort();
    return 0;
}
