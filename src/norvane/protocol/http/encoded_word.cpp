/*
 * Walks the text from left to right, copying what lies between encoded words and replacing each
 * word. A word's body is first decoded to bytes in its own charset, and those go through ToUtf8
 * before they are appended. The first word that fails ends the call with an error, and the output
 * gathered so far is dropped.
 */
#include "norvane/protocol/http/encoded_word.h"

#include "norvane/base/ascii.h"

#include <optional>

#include "norvane/protocol/http/charset.h"
#include "norvane/util/base64.h"

namespace norvane::protocol::http {
namespace {

// The result is still in the word's charset. "=E4" gives 14 * 16 + 4 = 228, the byte 0xE4; an
// escape cut short or a raw byte outside printable ASCII and white space yields nullopt.
std::optional<std::string> DecodeQ(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '_') {
      out += ' ';
    } else if (c == '=') {
      if (i + 2 >= in.size()) return std::nullopt;
      const int hi = HexValue(in[i + 1]);
      const int lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if ((c >= ' ' && c <= '~') || c == '\t' || c == '\r' || c == '\n') {
      out += c;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// True for an empty string too, so words that touch are treated like words parted by spaces.
bool OnlySpace(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

Error Malformed(std::string_view word) {
  return Error{ErrorKind::kInvalidArgument, "malformed encoded word \"" + std::string(word) + "\""};
}

}  // namespace

Result<std::string> DecodeRfc2047Words(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  // White space is dropped only between two words; spaces before the first one are text and stay.
  bool after_word = false;
  while (true) {
    const std::size_t start = text.find("=?", pos);
    if (start == std::string_view::npos) {
      out += text.substr(pos);
      return out;
    }
    const std::string_view between = text.substr(pos, start - pos);
    // =?charset?E?encoded-text?=
    const std::size_t charset_end = text.find('?', start + 2);
    if (charset_end == std::string_view::npos || charset_end + 2 >= text.size() ||
        text[charset_end + 2] != '?') {
      return std::unexpected(Malformed(text.substr(start)));
    }
    // Skips the '?', the one-letter encoding and the second '?'.
    const std::size_t body = charset_end + 3;
    // The search starts at the body, so in "?Q?=E4" the delimiter and the first '=' are not taken
    // for the closing "?=".
    const std::size_t end = text.find("?=", body);
    if (end == std::string_view::npos) return std::unexpected(Malformed(text.substr(start)));
    const std::string_view word = text.substr(start, end + 2 - start);

    std::string_view charset = text.substr(start + 2, charset_end - start - 2);
    // "UTF-8*en" becomes "UTF-8"; without a '*' the whole name is kept.
    charset = charset.substr(0, charset.find('*'));
    const std::string_view encoded = text.substr(body, end - body);
    // Stays empty for an unknown encoding as well as for damaged data, so one check below covers
    // both.
    std::optional<std::string> bytes;
    switch (text[charset_end + 1]) {
      case 'B':
      case 'b':
        bytes = util::DecodeBase64(encoded, util::Base64Padding::kOptional);
        break;
      case 'Q':
      case 'q':
        bytes = DecodeQ(encoded);
        break;
      default:
        break;
    }
    if (!bytes) return std::unexpected(Malformed(word));
    Result<std::string> decoded = ToUtf8(charset, *bytes);
    if (!decoded) return std::unexpected(decoded.error());

    if (!after_word || !OnlySpace(between)) out += between;
    out += *decoded;
    pos = end + 2;
    after_word = true;
  }
}

}  // namespace norvane::protocol::http
