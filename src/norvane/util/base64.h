// Base64 (standard alphabet) encoding and decoding shared by the readers of data URIs and
// of MIME encoded words. Stateless; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvane::util {

enum class Base64Padding {
  kRequired,  // whole groups of four, "=" padded
  kOptional,  // the last group may also end after 2 or 3 characters
};

// The decoded bytes, or none for a character outside the alphabet, padding
// in the middle or a length that no encoder makes.
[[nodiscard]] std::optional<std::string> DecodeBase64(std::string_view in, Base64Padding padding);

// The "=" padded encoding of `in`.
std::string EncodeBase64(std::string_view in);

}  // namespace norvane::util
