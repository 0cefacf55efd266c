#include "support/SystemHelpers.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

namespace velmora {
namespace {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr auto kTotalTimeout = std::chrono::seconds(30);
// A lookup file is a few lines; anything larger is not one, and is neither kept nor parsed.
constexpr size_t kMaxBodyBytes = 64 * 1024;
constexpr int kMaxRedirects = 3;

// libcurl's global set-up is not thread-safe; it runs once, on first use.
bool CurlReady() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The body of one answer, refused the moment it passes the limit (libcurl then ends the
// transfer), so a never-ending answer costs no more than the limit.
size_t CollectBody(char* data, size_t size, size_t count, void* sink) {
    auto* body = static_cast<std::string*>(sink);
    const size_t bytes = size * count;
    if (bytes > kMaxBodyBytes - body->size()) return 0;
    body->append(data, bytes);
    return bytes;
}

struct UrlParts {
    std::string scheme, host;
};

std::optional<UrlParts> Parts(const std::string& url) {
    std::unique_ptr<CURLU, UrlFree> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    UrlParts parts;
    for (auto [part, into] :
         {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host}}) {
        char* text = nullptr;
        if (curl_url_get(handle.get(), part, &text, 0) != CURLUE_OK) return std::nullopt;
        *into = text;
        curl_free(text);
        for (char& c : *into) c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return parts;
}

// The lookup file decides which server receives the password, so a redirect may only stay on
// the host that was asked: to another path, another port, or from http up to https.
bool MayRedirect(const std::string& from, const std::string& to) {
    auto a = Parts(from), b = Parts(to);
    if (!a || !b || a->host != b->host) return false;
    return b->scheme == a->scheme || (a->scheme == "http" && b->scheme == "https");
}

enum class Outcome { kBody, kRedirect, kFailed };

// One request without following redirects; a redirect's target goes to location.
Outcome FetchOnce(CURL* curl, const std::string& url, Clock::time_point deadline, std::string& body,
                  std::string& location) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Outcome::kFailed;
    body.clear();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // https is verified against the system's authorities, name included.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     long(std::min(left, std::chrono::milliseconds(kConnectTimeout)).count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(left.count()));
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kMaxBodyBytes));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // A proxy from the environment is used for remote hosts but never for this machine itself.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(curl) != CURLE_OK) return Outcome::kFailed;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300) return Outcome::kBody;
    char* target = nullptr;
    if (status >= 300 && status < 400 &&
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target) {
        location = target;
        return Outcome::kRedirect;
    }
    return Outcome::kFailed;
}

// The body of url after at most kMaxRedirects redirects on its host, within the time-out.
std::optional<std::string> Fetch(CURL* curl, std::string url) {
    const Clock::time_point deadline = Clock::now() + kTotalTimeout;
    std::string body, location;
    for (int redirects = 0;; ++redirects) {
        switch (FetchOnce(curl, url, deadline, body, location)) {
            case Outcome::kBody:
                return body;
            case Outcome::kFailed:
                return std::nullopt;
            case Outcome::kRedirect:
                if (redirects == kMaxRedirects || !MayRedirect(url, location)) return std::nullopt;
                url = location;
        }
    }
}

// The body goes to a file beside the target, which becomes the target only once it is complete.
std::unique_ptr<std::FILE, FileClose> CreatePartFile(const fs::path& file, fs::path& part) {
    static std::atomic<unsigned> counter{0};
    part = file;
    part += ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* stream = ::fdopen(fd, "wb");
    if (!stream) ::close(fd);
    return std::unique_ptr<std::FILE, FileClose>(stream);
}

bool StoreFile(const fs::path& file, const std::string& bytes) {
    fs::path part;
    auto sink = CreatePartFile(file, part);
    if (!sink) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), sink.get()) == bytes.size();
    ok = std::fflush(sink.get()) == 0 && ok;
    ok = std::fclose(sink.release()) == 0 && ok;
    if (ok) ok = std::rename(part.c_str(), file.c_str()) == 0;
    if (!ok) ::unlink(part.c_str());
    return ok;
}

}  // namespace

std::string GetComputerNameStr() {
    char buffer[128] = {};
    if (::gethostname(buffer, sizeof buffer) != 0) return {};
    buffer[sizeof buffer - 1] = '\0';  // a cut name need not be terminated
    return buffer;
}

bool RegisterComDll(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return false;
    // An absolute path keeps dlopen from searching the library folders for a bare name.
    fs::path absolute = fs::absolute(path, error);
    if (error) return false;
    void* library = ::dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    bool called = false;
    if (void* entry = ::dlsym(library, "DllRegistevOdavaz")) {
        // The entry's own result says nothing the caller acts on.
        reinterpret_cast<void (*)()>(entry)();
        called = true;
    }
    ::dlclose(library);
    return called;
}

bool DownloadFile(const std::string& url, const fs::path& file) {
    try {
        if (!CurlReady()) return false;
        std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
        if (!curl) return false;
        // The answer is complete in memory before the file is made, so a refused answer never
        // touches the folder.
        std::optional<std::string> body = Fetch(curl.get(), url);
        return body && StoreFile(file, *body);
    } catch (...) {
        return false;  // never raises
    }
}

}  // namespace velmora
