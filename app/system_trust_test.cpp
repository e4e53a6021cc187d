/*
 * Tests the choice between the hashed folder and OpenSSL's own loading, first as a plain function
 * over paths, then through real SSL contexts. The fixture makes a CA and two leaves and writes the
 * CA to disk in several forms. The context tests point the environment at one of these before they
 * make a context, because the variables are read during that call, then count what the store holds
 * and verify the leaves. The last test checks which definition a lookup by name finds.
 */
#include "system_trust.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace corvel::app {
namespace {

using testing::TempDir;

// The overloads let one deleter serve each OpenSSL type used here.
struct Free {
  void operator()(X509* x) const { X509_free(x); }
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
using Cert = std::unique_ptr<X509, Free>;
using Key = std::unique_ptr<EVP_PKEY, Free>;

// A certificate for `cn`, signed by `issuer_key` as `issuer` (itself when
// null); a certificate authority when `ca`.
Cert MakeCert(const char* cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, bool ca) {
  Cert c(X509_new());
  // The field counts from zero, so 2 means X.509 v3, the version that may carry the extensions
  // added below.
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), ca ? 1 : 2);
  // Valid from an hour ago to an hour ahead, so the check against the current time passes.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(c.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // The subject must be set by now: a self-signed certificate copies its issuer name from it.
  X509_set_issuer_name(c.get(), X509_get_subject_name(issuer ? issuer : c.get()));
  X509_set_pubkey(c.get(), key);
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, issuer ? issuer : c.get(), c.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] :
       {std::pair{NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE"},
        std::pair{NID_key_usage, ca ? "critical,keyCertSign" : "critical,digitalSignature"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    // The certificate takes a copy, so the extension is still ours to free.
    X509_add_ext(c.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Comes last, since the signature covers all the fields set above.
  X509_sign(c.get(), issuer_key ? issuer_key : key, EVP_sha256());
  return c;
}

// Returns void because ASSERT_NE needs that; a failure leaves this function only, not the calling
// test.
void WritePem(const std::string& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  PEM_write_X509(f, cert);
  std::fclose(f);
}

// The name a hashed certificate folder gives `cert`.
std::string HashedName(X509* cert) {
  char name[16];
  // The hash is padded to eight digits, as the lookup expects: 0x1a2b3c gives "001a2b3c.0". That
  // is ten characters and the terminator, which fits the buffer. The ".0" marks the first
  // certificate with that hash.
  std::snprintf(name, sizeof name, "%08lx.0",
                X509_NAME_hash_ex(X509_get_subject_name(cert), nullptr, nullptr, nullptr));
  return name;
}

// Sets (or with nullopt unsets) an environment variable for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string, because setenv or unsetenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // A variable that was unset before is unset again, not left empty.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Not copied: the name must outlive this object, as the string literals used here do.
  const char* name_;
  std::optional<std::string> old_;
};

// A CA, a leaf it signed, and a leaf of a CA nobody trusts; the CA as a
// bundle and in a hashed folder.
class SystemTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_key_.reset(EVP_EC_gen("P-256"));
    leaf_key_.reset(EVP_EC_gen("P-256"));
    ca_ = MakeCert("Trusted Test CA", ca_key_.get(), nullptr, nullptr, true);
    leaf_ = MakeCert("tracker.test", leaf_key_.get(), ca_.get(), ca_key_.get(), false);
    Key other_key(EVP_EC_gen("P-256"));
    Cert other_ca = MakeCert("Unknown CA", other_key.get(), nullptr, nullptr, true);
    // Same name and key as leaf_, so only the issuer can make the two verify differently. The
    // issuer itself is written nowhere.
    foreign_ = MakeCert("tracker.test", leaf_key_.get(), other_ca.get(), other_key.get(), false);
    std::filesystem::create_directories(hashed_dir());
    std::filesystem::create_directories(plain_dir());
    // One CA in three forms: under its hash name, under a name the hashed lookup does not find,
    // and as a bundle.
    WritePem(hashed_dir() + "/" + HashedName(ca_.get()), ca_.get());
    WritePem(plain_dir() + "/ca.pem", ca_.get());
    WritePem(bundle(), ca_.get());
  }

  std::string hashed_dir() const { return tmp_ / "hashed"; }
  std::string plain_dir() const { return tmp_ / "plain"; }
  std::string bundle() const { return tmp_ / "bundle.pem"; }

  // A client context given the default trust, as the libraries make one.
  static std::unique_ptr<SSL_CTX, Free> DefaultContext() {
    std::unique_ptr<SSL_CTX, Free> ctx(SSL_CTX_new(TLS_client_method()));
    EXPECT_EQ(SSL_CTX_set_default_verify_paths(ctx.get()), 1);
    return ctx;
  }
  // Counts the objects already in the store; a hashed folder adds none until a lookup finds one
  // there.
  static int Loaded(SSL_CTX* ctx) {
    return sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx)));
  }
  // Gives X509_V_OK or the error code. No intermediates are passed, so the issuer must come from
  // the context's own store.
  static int Verify(SSL_CTX* ctx, X509* cert) {
    std::unique_ptr<X509_STORE_CTX, Free> sc(X509_STORE_CTX_new());
    X509_STORE_CTX_init(sc.get(), SSL_CTX_get_cert_store(ctx), cert, nullptr);
    return X509_verify_cert(sc.get()) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(sc.get());
  }

  TempDir tmp_;
  Key ca_key_, leaf_key_;
  Cert ca_, leaf_, foreign_;
};

TEST_F(SystemTrustTest, ChoosesTheHashedFolderOnlyWhereItHoldsTheSameTrust) {
  // Same content as the bundle but another file, while the link leads to the bundle itself: files
  // are compared by device and inode, not by content.
  const std::string other = tmp_ / "other.pem";
  WritePem(other, ca_.get());
  const std::string link = tmp_ / "link.pem";
  std::filesystem::create_symlink(bundle(), link);
  std::filesystem::create_directories(tmp_ / "crl");
  // Empty files will do, as only names are examined. The "r" marks a revocation list, and the "x"
  // spoils an otherwise valid name in the plain folder.
  std::fclose(std::fopen((tmp_ / "crl/0123abcd.r0").c_str(), "w"));
  std::fclose(std::fopen((plain_dir() + "/0123abcd.0x").c_str(), "w"));

  struct Case {
    const char* what;
    std::optional<std::string> file_env, dir_env;
    std::string default_dir;
    bool hashed;
  };
  const Case cases[] = {
      {"nothing set, built-in folder hashed", {}, {}, hashed_dir(), true},
      {"SSL_CERT_DIR hashed", {}, hashed_dir(), plain_dir(), true},
      {"hashed folder later in the list", {}, plain_dir() + ":" + hashed_dir(), plain_dir(), true},
      {"SSL_CERT_FILE names the system bundle", link, {}, hashed_dir(), true},
      {"SSL_CERT_FILE names another bundle", other, {}, hashed_dir(), false},
      {"SSL_CERT_FILE names a missing file", tmp_ / "none.pem", {}, hashed_dir(), false},
      {"no hashed names in the folder", {}, {}, plain_dir(), false},
      {"only revocation lists", {}, tmp_ / "crl", plain_dir(), false},
      {"folder missing", {}, tmp_ / "none", plain_dir(), false},
      {"empty list", {}, "", hashed_dir(), false},
  };
  // An absent value is passed as nullptr, meaning unset, while "" is a list that is set but empty.
  // So in the last case the hashed default folder is not searched.
  for (const Case& c : cases) {
    EXPECT_EQ(
        TrustFromHashedFolder(c.file_env ? c.file_env->c_str() : nullptr,
                              c.dir_env ? c.dir_env->c_str() : nullptr, bundle(), c.default_dir),
        c.hashed)
        << c.what;
  }
}

TEST_F(SystemTrustTest, HashedFolderParsesNothingUpFrontAndStillChecksIssuers) {
  ScopedEnv file("SSL_CERT_FILE", std::nullopt);
  ScopedEnv dir("SSL_CERT_DIR", hashed_dir());
  auto ctx = DefaultContext();
  // Asked before Verify, which keeps a certificate it finds in the folder in the store, where it
  // would be counted.
  EXPECT_EQ(Loaded(ctx.get()), 0);  // OpenSSL's own would hold the whole system bundle here
  EXPECT_EQ(Verify(ctx.get(), leaf_.get()), X509_V_OK);
  EXPECT_EQ(Verify(ctx.get(), foreign_.get()), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

TEST_F(SystemTrustTest, AnotherBundleIsLoadedAsOpenSslLoadsIt) {
  ScopedEnv file("SSL_CERT_FILE", bundle());
  ScopedEnv dir("SSL_CERT_DIR", hashed_dir());
  auto ctx = DefaultContext();
  // The bundle's one certificate is loaded at once. The hashed folder alone would give 0, so the
  // count shows which way was taken.
  EXPECT_EQ(Loaded(ctx.get()), 1);
  EXPECT_EQ(Verify(ctx.get(), leaf_.get()), X509_V_OK);
  EXPECT_EQ(Verify(ctx.get(), foreign_.get()), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

TEST_F(SystemTrustTest, FolderWithoutHashedNamesFallsBackToOpenSsl) {
  ScopedEnv file("SSL_CERT_FILE", std::nullopt);
  ScopedEnv dir("SSL_CERT_DIR", plain_dir());
  auto ctx = DefaultContext();
  // What OpenSSL's own function gives: the built-in bundle, whatever this
  // machine holds there; our CA is in no place it reads.
  std::unique_ptr<SSL_CTX, Free> theirs(SSL_CTX_new(TLS_client_method()));
  using Fn = int (*)(SSL_CTX*);
  // RTLD_NEXT searches past the executable's own definition and so reaches OpenSSL's.
  const auto openssl = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "SSL_CTX_set_default_verify_paths"));
  ASSERT_NE(openssl, nullptr);
  ASSERT_EQ(openssl(theirs.get()), 1);
  EXPECT_EQ(Loaded(ctx.get()), Loaded(theirs.get()));
  // SSL_CERT_DIR does name the folder with ca.pem, but OpenSSL looks there by hash name and does
  // not find it.
  EXPECT_EQ(Verify(ctx.get(), leaf_.get()), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

// The libraries in the process resolve the function by name: they must
// find this definition, not OpenSSL's.
TEST(SystemTrustExport, LibrariesResolveToThisDefinition) {
  // The default search starts at the executable and sees its definition only if it is exported as
  // a dynamic symbol.
  EXPECT_EQ(::dlsym(RTLD_DEFAULT, "SSL_CTX_set_default_verify_paths"),
            reinterpret_cast<void*>(&SSL_CTX_set_default_verify_paths));
}

}  // namespace
}  // namespace corvel::app
