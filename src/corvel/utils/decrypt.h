// Deciphering of the direct links the back-end hands out: base64 of a
// 16-byte initialisation vector followed by AES-CBC cipher text with PKCS#7
// padding. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "norvane/base/error.h"

namespace corvel::utils {

// key: 16, 24 or 32 bytes (AES-128/192/256). Fails on text that is not
// base64, shorter than a vector ("密文太短"), without whole cipher blocks, or
// whose padding count exceeds the plain text.
[[nodiscard]] norvane::Result<std::string> Decrypt(std::string_view key, std::string_view text);

// The inverse, with a random vector; for tests and fixtures.
[[nodiscard]] norvane::Result<std::string> Encrypt(std::string_view key, std::string_view plain);

}  // namespace corvel::utils
