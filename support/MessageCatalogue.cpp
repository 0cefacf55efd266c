#include "support/MessageCatalogue.h"

#include "settings/ClientIni.h"

namespace velmora {

std::string GetLangMsg(const std::filesystem::path& appPath, const std::string& key) {
    // Opened afresh each time, so an edited catalogue shows at the next message.
    return ClientIni(appPath).ReadString("ChineseGBMsg", key);
}

std::string EmptyInputMessage(const std::filesystem::path& appPath, const std::string& caption) {
    return GetLangMsg(appPath, "PleaseInput") + "[" + caption + "]!";
}

bool IsBlank(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) > 32) return false;
    return true;
}

}  // namespace velmora
