/*
 * Picks a conversion by charset name: a plain copy, a byte-by-byte mapping, or iconv for the rest.
 * On the iconv path the name is checked first, then a converter is opened, run over the input in
 * buffer-sized steps and closed again.
 */
#include "norvane/protocol/http/charset.h"

#include <iconv.h>

#include <cerrno>
#include <string>

namespace norvane::protocol::http {
namespace {

// Folds ASCII letters only, so the result does not depend on the locale.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Writes at most three bytes, enough for code points up to 0xFFFF; the callers pass byte values
// and 0xFFFD. 0xE9 becomes 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
void AppendCodePoint(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

Error UnknownCharset(std::string_view charset) {
  return Error{ErrorKind::kInvalidArgument, "unhandled charset \"" + std::string(charset) + "\""};
}

// A charset name is a plain token; anything else (such as iconv's
// "//TRANSLIT" suffixes) must not reach iconv_open.
bool PlainCharsetName(std::string_view charset) {
  if (charset.empty()) return false;
  for (char c : charset) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

Result<std::string> ConvertWithIconv(std::string_view charset, std::string_view bytes) {
  if (!PlainCharsetName(charset)) return std::unexpected(UnknownCharset(charset));
  const std::string from(charset);
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::unexpected(UnknownCharset(charset));

  // iconv takes a pointer to non-const input, hence the copy.
  std::string in(bytes);
  char* in_ptr = in.data();
  std::size_t in_left = in.size();
  std::string out;
  char buffer[1024];
  bool failed = false;
  // Each pass fills the buffer once; iconv moves in_ptr and in_left past what it consumed. Empty
  // input skips the loop, but its charset name has been checked by then.
  while (in_left > 0) {
    char* out_ptr = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    out.append(buffer, sizeof buffer - out_left);
    // E2BIG only means that the buffer is full, so the next pass goes on with the remaining input.
    if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
      failed = true;  // EILSEQ: invalid sequence; EINVAL: truncated at the end
      break;
    }
  }
  // Closed before the result is looked at, so the failure path releases the converter too.
  iconv_close(cd);
  if (failed) {
    return Fail("invalid " + from + " text", ErrorKind::kInvalidArgument);
  }
  return out;
}

}  // namespace

Result<std::string> ToUtf8(std::string_view charset, std::string_view bytes) {
  if (EqualsIgnoreCase(charset, "utf-8")) return std::string(bytes);
  if (EqualsIgnoreCase(charset, "us-ascii")) {
    std::string out;
    for (char c : bytes) {
      if (static_cast<unsigned char>(c) < 0x80) {
        out += c;
      } else {
        AppendCodePoint(out, 0xFFFD);
      }
    }
    return out;
  }
  if (EqualsIgnoreCase(charset, "iso-8859-1")) {
    std::string out;
    // The cast matters where char is signed: byte 0xE9 would otherwise turn into a huge code
    // point.
    for (char c : bytes) AppendCodePoint(out, static_cast<unsigned char>(c));
    return out;
  }
  return ConvertWithIconv(charset, bytes);
}

}  // namespace norvane::protocol::http
