// Protector: keeps the user's credentials unreadable from the files they are
// stored in (settings database, task store). Values are sealed with AES-256-GCM under a per-user
// key kept in a 0600 file (made on first use) and written as "enc:v1:" + base64(nonce, ciphertext,
// tag). Plain values never start with that prefix, so values stored by earlier versions are told
// apart and read unchanged. Thread-safe: mu_ guards the lazily loaded key.
#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "norvane/base/error.h"

namespace norvane::util {

inline constexpr std::string_view kProtectedPrefix = "enc:v1:";

class Protector {
 public:
  explicit Protector(std::string key_file);

  static bool IsProtected(std::string_view stored);

  [[nodiscard]] norvane::Result<std::string> Protect(std::string_view plain);
  // Unprefixed values are returned unchanged.
  [[nodiscard]] norvane::Result<std::string> Unprotect(std::string_view stored);

 private:
  using Key = std::array<unsigned char, 32>;
  norvane::Result<Key> LoadKey();

  const std::string key_file_;
  std::mutex mu_;  // guards key_
  std::optional<Key> key_;
};

}  // namespace norvane::util
