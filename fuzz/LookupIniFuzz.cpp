// libFuzzer target: the INI reader as server discovery uses it, on a downloaded lookup file of
// any content (the download hands over at most 64 KiB). The four keys read from one reading of
// the file must equal what reading each key on its own gives.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "settings/IniFile.h"
#include "signin/LookupFile.h"

using namespace velmora;

namespace {

std::filesystem::path LookupPath() {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("velmora-fuzz-ip-" + std::to_string(getpid()));
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path path = LookupPath();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);

    const LookupFile lookup = ReadLookupFile(path);
    IniFile ini(path);
    if (lookup.ip != ini.ReadString("AppPara", "IP") ||
        lookup.showMsg != ini.ReadString("appPARA", "showmsg") ||
        lookup.msgType != ini.ReadString("AppPara", "MsgType") ||
        lookup.msg != ini.ReadString("AppPara", "Msg"))
        std::abort();
    // The reader hands at most the 2047 bytes of GBK the client reads; UTF-8 may take 3 bytes
    // for every 2 of GBK.
    for (const std::string* value : {&lookup.ip, &lookup.showMsg, &lookup.msgType, &lookup.msg})
        if (value->size() > 2047 * 3 / 2 + 1) std::abort();
    return 0;
}
