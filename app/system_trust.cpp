#include "system_trust.h"

#include <dirent.h>
#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace corvel::app {
namespace {

// "<8 lowercase hex digits>.<n>": how OpenSSL names a certificate in a
// hashed folder (CRLs are "<hash>.r<n>" and do not count).
bool IsHashedName(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (i == 8) continue;
    const bool digit = c >= '0' && c <= '9';
    if (i < 8 ? !(digit || (c >= 'a' && c <= 'f')) : !digit) return false;
  }
  return true;
}

bool HoldsHashedCertificate(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return false;
  while (const dirent* e = ::readdir(d.get())) {
    if (IsHashedName(e->d_name)) return true;
  }
  return false;
}

bool SameFile(const char* a, const char* b) {
  struct stat sa;  // filled by stat() before any field is read
  struct stat sb;
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

bool TrustFromHashedFolder(const char* file_env, const char* dir_env,
                           const std::string& default_file, const std::string& default_dir) {
  // A bundle other than the system's is loaded as OpenSSL loads it; naming
  // the system's own (as many environments do) changes nothing.
  if (file_env != nullptr && !SameFile(file_env, default_file.c_str())) return false;
  // OpenSSL reads SSL_CERT_DIR as a list separated by ':'.
  const std::string dirs = dir_env != nullptr ? dir_env : default_dir;
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (end > start && HoldsHashedCertificate(dirs.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace corvel::app

// The process's definition of OpenSSL's function (see system_trust.h); the
// executable exports it, so every library that calls it gets this one.
extern "C" int SSL_CTX_set_default_verify_paths(SSL_CTX* ctx) {
  if (!corvel::app::TrustFromHashedFolder(std::getenv(X509_get_default_cert_file_env()),
                                          std::getenv(X509_get_default_cert_dir_env()),
                                          X509_get_default_cert_file(),
                                          X509_get_default_cert_dir())) {
    using Fn = int (*)(SSL_CTX*);
    static const auto openssl =
        reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "SSL_CTX_set_default_verify_paths"));
    return openssl != nullptr ? openssl(ctx) : 0;
  }
  X509_LOOKUP* lookup = X509_STORE_add_lookup(SSL_CTX_get_cert_store(ctx), X509_LOOKUP_hash_dir());
  if (lookup == nullptr) return 0;
  // The default folders: SSL_CERT_DIR when set, else the built-in one.
  X509_LOOKUP_add_dir(lookup, nullptr, X509_FILETYPE_DEFAULT);
  ERR_clear_error();  // as OpenSSL's own, which ignores a folder it cannot read
  return 1;
}
