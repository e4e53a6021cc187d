/*
 * Encrypts strings with AES-256-GCM under a key kept in a file, and opens them again. Protect
 * returns kProtectedPrefix followed by the Base64 form of nonce, ciphertext and tag; Unprotect
 * recognises such values by the prefix and takes the same layout apart. Both get the key from
 * LoadKey, which creates the file on first use and then keeps the key in key_ under mu_. A value
 * opens only with the key that sealed it, so replacing the key file makes earlier values
 * unreadable.
 */
#include "norvane/util/protector.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane::util {
namespace {

using norvane::ErrorKind;
using norvane::Fail;

constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;

std::string Base64Encode(const std::vector<unsigned char>& in) {
  // The extra byte takes the terminating NUL that EVP_EncodeBlock writes but does not count: 33
  // input bytes give 44 characters in a buffer of 45.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), in.data(),
                                static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::vector<unsigned char>> Base64Decode(std::string_view in) {
  if (in.empty() || in.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out(in.size() / 4 * 3 + 1);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(in.data()),
                                static_cast<int>(in.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded bytes: "QQ==" gives n = 3, and its two "=" bring the
  // length down to 1.
  std::size_t len = static_cast<std::size_t>(n);
  if (in.ends_with("=="))
    len -= 2;
  else if (in.ends_with("="))
    len -= 1;
  out.resize(len);
  return out;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

}  // namespace

Protector::Protector(std::string key_file) : key_file_(std::move(key_file)) {}

bool Protector::IsProtected(std::string_view stored) {
  return stored.starts_with(kProtectedPrefix);
}

norvane::Result<Protector::Key> Protector::LoadKey() {
  // Held during the file work too, so threads sharing this object load or create the key once.
  std::lock_guard lock(mu_);
  if (key_) return *key_;
  std::error_code ec;
  const auto dir = std::filesystem::path(key_file_).parent_path();
  // The 0700 mode is applied to a folder made here; one that already exists keeps its own.
  if (!dir.empty() && !std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return Fail("create key folder " + dir.string() + ": " + ec.message(), ErrorKind::kIo);
    ::chmod(dir.c_str(), 0700);
  }
  Key key{};
  // O_EXCL makes open fail with EEXIST when the file is there, so an existing key is read below
  // and not overwritten.
  int fd = ::open(key_file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
      ::close(fd);
      ::unlink(key_file_.c_str());
      return Fail("no secure random bytes for the credential key");
    }
    const bool ok =
        ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    // A partly written key is deleted, as the next call would otherwise find it and report it as
    // damaged.
    if (!ok) {
      ::unlink(key_file_.c_str());
      return Fail("write credential key " + key_file_, ErrorKind::kIo);
    }
  } else if (errno == EEXIST) {
    fd = ::open(key_file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return Fail("open credential key " + key_file_ + ": " + std::strerror(errno), ErrorKind::kIo);
    const ssize_t n = ::read(fd, key.data(), key.size());
    unsigned char extra;
    // Reading one byte more must hit the end of the file, which reveals a file that is too long.
    const ssize_t more = ::read(fd, &extra, 1);
    ::close(fd);
    if (n != static_cast<ssize_t>(key.size()) || more != 0) {
      return Fail("credential key " + key_file_ + " is damaged (expected 32 bytes)",
                  ErrorKind::kIo);
    }
  } else {
    return Fail("create credential key " + key_file_ + ": " + std::strerror(errno), ErrorKind::kIo);
  }
  // Set on success alone, so a failed load is tried again by the next call.
  key_ = key;
  return key;
}

norvane::Result<std::string> Protector::Protect(std::string_view plain) {
  auto key = LoadKey();
  if (!key) return std::unexpected(key.error());
  std::vector<unsigned char> out(kNonce + plain.size() + kTag);
  // GCM must not reuse a nonce under one key, so each call draws a new one, and equal texts seal
  // to different values.
  if (RAND_bytes(out.data(), kNonce) != 1) return Fail("no secure random bytes for a nonce");
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // GCM ciphertext is as long as the text, so the tag starts at kNonce + plain.size(); 5 bytes of
  // text fill 12 + 5 + 16 = 33.
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), out.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data() + kNonce, &len,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonce + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag,
                          out.data() + kNonce + plain.size()) != 1) {
    return Fail("sealing a credential failed");
  }
  return std::string(kProtectedPrefix) + Base64Encode(out);
}

norvane::Result<std::string> Protector::Unprotect(std::string_view stored) {
  if (!IsProtected(stored)) return std::string(stored);
  auto raw = Base64Decode(stored.substr(kProtectedPrefix.size()));
  // The size check keeps the subtraction below from wrapping; exactly 28 bytes hold an empty text.
  if (!raw || raw->size() < kNonce + kTag) return Fail("stored credential is damaged");
  auto key = LoadKey();
  if (!key) return std::unexpected(key.error());
  const std::size_t n = raw->size() - kNonce - kTag;
  std::string plain(n, '\0');
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The tag has to be set before the final call, which verifies it. By then plain already holds
  // unverified text, so it is returned only after that call succeeds.
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), raw->data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                        raw->data() + kNonce, static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, raw->data() + kNonce + n) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) !=
          1) {
    return Fail("stored credential cannot be read with this user's key");
  }
  return plain;
}

}  // namespace norvane::util
