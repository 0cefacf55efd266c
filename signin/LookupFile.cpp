#include "signin/LookupFile.h"

#include <random>

#include "settings/IniFile.h"

namespace velmora {

std::string LookupSiteUrl(const std::string& host) {
    bool hasScheme = host.starts_with("http://") || host.starts_with("https://");
    return hasScheme ? host : "http://" + host;
}

std::string BuildLookupUrl(const std::string& host, const std::string& lookupPath,
                           const std::string& userCode, int queryValue) {
    return LookupSiteUrl(host) + "/" + lookupPath + "/" + userCode +
           ".txt?a=" + std::to_string(queryValue);
}

int DrawQueryValue() {
    // Seeded once per thread from the system's entropy, so two runs started in the same second
    // do not send the same sequence.
    thread_local std::mt19937 generator(std::random_device{}());
    return std::uniform_int_distribution<int>(0, 999999)(generator);
}

LookupFile ReadLookupFile(const std::filesystem::path& path) {
    std::vector<std::string> values =
        IniFile(path).ReadStrings("AppPara", {"IP", "ShowMsg", "MsgType", "Msg"});
    return LookupFile{values[0], values[1], values[2], values[3]};
}

}  // namespace velmora
