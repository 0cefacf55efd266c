#pragma once

#include <filesystem>
#include <string>

namespace velmora {

// The address of the lookup file of a customer: scheme host "/" path "/" code ".txt?a=" value.
// The host may carry its scheme ("https://lookup.example.com"); without one it is "http://".
// The code goes in unchanged; the query value only keeps caches from answering.
std::string BuildLookupUrl(const std::string& host, const std::string& lookupPath,
                           const std::string& userCode, int queryValue);

// The lookup host as a web address: itself when it carries a scheme, else "http://" host.
std::string LookupSiteUrl(const std::string& host);

// A fresh query value from 0 to 999999, drawn anew at every call.
int DrawQueryValue();

// The four keys of section AppPara of a downloaded lookup file, from one reading of the file.
struct LookupFile {
    std::string ip;
    std::string showMsg;
    std::string msgType;
    std::string msg;
};
LookupFile ReadLookupFile(const std::filesystem::path& path);

}  // namespace velmora
