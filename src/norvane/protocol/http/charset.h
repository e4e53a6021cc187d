// Turning the bytes of a header value tagged with a charset into UTF-8, for
// file names that servers send encoded (RFC 2047 words, RFC 2231 values).
//
// UTF-8, US-ASCII and ISO-8859-1 are handled here; every other charset
// (GBK, GB2312, GB18030, Big5, Shift_JIS, ...) goes through the C library's
// iconv, with a converter opened per call. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "norvane/base/error.h"

namespace norvane::protocol::http {

// Charset names are matched without regard to case. UTF-8 bytes are passed
// through unchecked, as are US-ASCII bytes below 0x80 (higher ones become
// U+FFFD). An unknown charset, or bytes that are invalid in the charset, are
// an error.
[[nodiscard]] Result<std::string> ToUtf8(std::string_view charset, std::string_view bytes);

}  // namespace norvane::protocol::http
