// velmora-admin tls: the application server's key pair and the pin that a profile carries.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "admin/CommandSupport.h"
#include "admin/Commands.h"
#include "settings/AtomicFile.h"
#include "settings/KeyPin.h"

namespace velmora::admin {
namespace {

namespace fs = std::filesystem;

// Adapts an OpenSSL free function into a unique_ptr deleter, so each object made here is freed on
// every path, including the throws from Failed.
template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;

// Marked noreturn so a failing check can end in it inside an if, with nothing to return
// afterwards.
[[noreturn]] void Failed(const std::string& what) {
    throw std::runtime_error("cannot " + what);
}

void CheckName(const std::string& name) {
    // Counts bytes, not characters; any byte above 32 other than 127 passes, so spaces and control
    // bytes are refused while UTF-8 letters are kept.
    bool ok = !name.empty() && name.size() <= 64;
    for (char c : name) ok = ok && static_cast<unsigned char>(c) > 32 && c != 127;
    if (!ok) throw UsageError("--name needs 1 to 64 visible characters");
}

// A self-signed certificate over key for name, valid from now for days.
CertPtr SelfSigned(EVP_PKEY* key, const std::string& name, int days) {
    CertPtr certificate(X509_new());
    if (!certificate) Failed("make a certificate");
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) Failed("draw a serial number");
    serial[0] &= 0x7f;  // a serial number is a positive integer
    std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>> number(
        BN_bin2bn(serial, sizeof serial, nullptr));
    X509* cert = certificate.get();
    X509_set_version(cert, X509_VERSION_3);
    BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert));
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_time_adj_ex(X509_getm_notAfter(cert), days, 0, nullptr);
    X509_set_pubkey(cert, key);
    X509_NAME* subject = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
    // The issuer is the subject, and the certified key also signs the certificate, which is what
    // makes it self-signed.
    X509_set_issuer_name(cert, subject);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    for (const std::string& extension : std::initializer_list<std::string>{
             "basicConstraints=critical,CA:FALSE", "keyUsage=critical,digitalSignature",
             "extendedKeyUsage=serverAuth", "subjectAltName=DNS:" + name}) {
        // Each entry splits at its first '=', so the subjectAltName value keeps the rest whole:
        // "DNS:" followed by the name.
        size_t equals = extension.find('=');
        std::string field = extension.substr(0, equals), value = extension.substr(equals + 1);
        X509_EXTENSION* made = X509V3_EXT_conf(nullptr, &context, field.c_str(), value.c_str());
        if (!made) Failed("make the certificate's " + field);
        X509_add_ext(cert, made, -1);
        // X509_add_ext stores its own copy, so the extension made here is freed on each turn.
        X509_EXTENSION_free(made);
    }
    if (X509_sign(cert, key, EVP_sha256()) <= 0) Failed("sign the certificate");
    return certificate;
}

template <typename Write>
std::string Pem(Write write) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // A memory BIO collects the PEM text; a write callback that returns 0 is reported as a
    // failure.
    if (!bio || !write(bio.get())) Failed("write PEM");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(size));
}

// The private key never exists readable by others, not even for a moment: it goes into a new
// file made 0600 beside the target, which then replaces the target.
void WritePrivateFile(const fs::path& path, const std::string& bytes) {
    fs::path part = path;
    part += ".part-" + std::to_string(::getpid());
    // O_EXCL makes the open fail when the part path already exists, a symbolic link included, so
    // the key bytes go only into a file this call created.
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) Failed("write " + path.string());
    // fchmod sets exactly 0600 whatever the umask left, and fsync puts the bytes on disk before
    // the rename makes them the key.
    bool ok = ::fchmod(fd, 0600) == 0 &&
              ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
              ::fsync(fd) == 0;
    // close runs even after a failed step, so the descriptor is never left open.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = std::rename(part.c_str(), path.c_str()) == 0;
    // On any failure the part file is removed, and the target keeps its old contents.
    if (!ok) {
        ::unlink(part.c_str());
        Failed("write " + path.string());
    }
}

}  // namespace

int TlsMake(const Options& options) {
    options.ExpectPositional(0, "no words besides the options");
    fs::path certPath = options.Required("cert"), keyPath = options.Required("key");
    // Validity in days: 3650 when not given, and limited to 1 through 36500.
    int days = static_cast<int>(NumberOption(options, "days", 3650, 1, 36500));
    std::string name = options.Value("name", "velmora-appserver");
    CheckName(name);
    // weakly_canonical resolves both paths even when the files do not exist yet, so one file named
    // two ways is refused before the certificate could overwrite the key.
    if (fs::weakly_canonical(certPath) == fs::weakly_canonical(keyPath))
        throw UsageError("--cert and --key must be two files");

    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) Failed("make a key");
    CertPtr certificate = SelfSigned(key.get(), name, days);
    // No cipher is passed, so the key is written as unencrypted PEM; the 0600 file is what keeps
    // it private.
    std::string keyPem = Pem([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    std::string certPem = Pem([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); });
    // The key is written before the certificate, and the pin goes to standard output only once
    // both files are in place.
    WritePrivateFile(keyPath, keyPem);
    if (!ReplaceFileContents(certPath, certPem)) Failed("write " + certPath.string());
    std::printf("%s\n", PublicKeyPin(certificate.get()).c_str());
    return 0;
}

int TlsPin(const Options& options) {
    fs::path file = OneWord(options, "FILE");
    if (!fs::is_regular_file(file)) throw std::runtime_error(file.string() + ": no such file");
    std::ifstream in(file, std::ios::binary);
    // Reads the whole file as bytes; any error from the pin is rethrown with the file name in
    // front.
    std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        std::printf("%s\n", PublicKeyPinOfPem(pem).c_str());
    } catch (const std::exception& error) {
        throw std::runtime_error(file.string() + ": " + error.what());
    }
    return 0;
}

}  // namespace velmora::admin
