// Decoding of RFC 2047 encoded words ("=?charset?B?...?=", "=?charset?Q?...?="),
// the form some servers use for non-ASCII file names.
//
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "norvane/base/error.h"

namespace norvane::protocol::http {

// Replaces every encoded word in text by its UTF-8 decoding; text around
// the words is kept, and white space between two adjacent words is dropped.
// Encodings "B" (base64, padding optional) and "Q" ("_" is a space, "=XX"
// a byte), either case; charsets as ToUtf8 knows them, with an RFC 2231
// language suffix ("UTF-8*en") ignored.
//
// Any "=?" that does not open a complete, decodable word is an error: a
// missing delimiter, an unknown encoding, damaged base64 or "=XX" escapes,
// an unknown charset, or bytes invalid in the charset.
[[nodiscard]] Result<std::string> DecodeRfc2047Words(std::string_view text);

}  // namespace norvane::protocol::http
