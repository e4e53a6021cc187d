/*
 * Splits a URL by cutting one string_view down step by step: the fragment goes first, then the
 * scheme, the query and the authority, and what is left is the path. ParseUrl makes the cuts, and
 * their order matters because each later test assumes that the earlier parts are gone. The
 * authority passes through HostName, which drops user information, brackets and port, and then
 * through DecodeHost. Unescape does the work of both public decoders, one of which ParseUrl uses
 * to check the path.
 */
#include "norvane/protocol/http/url_parts.h"

#include "norvane/base/ascii.h"

#include <optional>

namespace norvane::protocol::http {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The byte of the escape at text[i] ("%XX"), or nothing when malformed.
std::optional<unsigned char> EscapeAt(std::string_view text, std::size_t i) {
  // The last digit sits at i + 2, which must be a valid index: "%41" at 0 has size 3 and is read,
  // "%4" has size 2 and is refused before any access.
  if (i + 2 >= text.size()) return std::nullopt;
  const int hi = HexValue(text[i + 1]);
  const int lo = HexValue(text[i + 2]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<unsigned char>(hi * 16 + lo);
}

Result<std::string> Unescape(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      const std::optional<unsigned char> byte = EscapeAt(text, i);
      if (!byte) {
        // substr stops at the end of the text, so a truncated escape such as "%4" is quoted as it
        // stands.
        return Fail("invalid URL escape \"" + std::string(text.substr(i, 3)) + "\"",
                    ErrorKind::kInvalidArgument);
      }
      out += static_cast<char>(*byte);
      // Steps over the two digits, and the loop's own ++i over the "%". Decoded bytes are not
      // scanned again, so "%2541" gives "%41", not "A".
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// "" or ":" followed by digits only.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

bool AllowedInHost(char c) {
  // The cast comes first because char may be signed, and such a byte would then compare as
  // negative.
  if (static_cast<unsigned char>(c) >= 0x80) return true;  // internationalised names
  if (IsAlpha(c) || IsDigit(c)) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    // Needed for IPv6 addresses, which arrive as "::1" after HostName has cut their brackets.
    case ':':
    case '[':
    case ']':
    case '<':
    case '>':
    case '"':
      return true;
    default:
      return false;
  }
}

// Decodes the authority's host part (port still attached). An escape may
// only spell a non-ASCII byte or "%" itself, so a host can never smuggle in
// "/" or other delimiters.
Result<std::string> DecodeHost(std::string_view host) {
  std::string out;
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if (c == '%') {
      const std::optional<unsigned char> byte = EscapeAt(host, i);
      // "%E4" is 0xE4 and passes, "%25" spells "%" and passes, but "%2F" is 0x2F, below 0x80, and
      // is refused.
      if (!byte || (*byte < 0x80 && *byte != '%')) {
        return Fail("invalid URL escape in host", ErrorKind::kInvalidArgument);
      }
      out += static_cast<char>(*byte);
      i += 2;
      continue;
    }
    if (!AllowedInHost(c)) {
      return Fail("invalid character in host name", ErrorKind::kInvalidArgument);
    }
    out += c;
  }
  return out;
}

// Host name without port and brackets, from "host", "host:port", "[v6]:port".
Result<std::string> HostName(std::string_view authority) {
  // The last "@" ends the user information, so "u@v@h" still gives the host "h".
  const std::size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (!host.empty() && host[0] == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) {
      return Fail("missing ']' in host", ErrorKind::kInvalidArgument);
    }
    if (!ValidOptionalPort(host.substr(close + 1))) {
      return Fail("invalid port after host", ErrorKind::kInvalidArgument);
    }
    // close counts from the opening bracket: in "[::1]" it is 4, so 3 characters from index 1 give
    // "::1".
    host = host.substr(1, close - 1);
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!ValidOptionalPort(host.substr(colon))) {
      return Fail("invalid port after host", ErrorKind::kInvalidArgument);
    }
    host = host.substr(0, colon);
  }
  return DecodeHost(host);
}

}  // namespace

Result<UrlParts> ParseUrl(std::string_view url) {
  // Runs over the whole text before any cut, so a control character in the query or fragment is
  // refused too.
  for (char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) {
      return Fail("invalid control character in URL", ErrorKind::kInvalidArgument);
    }
  }
  std::string_view rest = url.substr(0, url.find('#'));

  UrlParts parts;
  // A scheme is letters first, then letters, digits, "+", "-", "." up to
  // the ":". Anything else before the ":" makes the text a relative path.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      // A scheme cannot start with one of these. "1http:x" leaves the loop without a scheme and
      // then fails the colon check on its first segment.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail("missing protocol scheme", ErrorKind::kInvalidArgument);
      parts.scheme = std::string(rest.substr(0, i));
      rest.remove_prefix(i + 1);
    }
    break;
  }
  rest = rest.substr(0, rest.find('?'));

  if (!rest.starts_with('/')) {
    if (!parts.scheme.empty()) return parts;  // opaque, as in "mailto:x"
    const std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos) {
      return Fail("first path segment in URL cannot contain colon", ErrorKind::kInvalidArgument);
    }
  }
  const bool has_authority =
      rest.starts_with("//") && (!parts.scheme.empty() || !rest.starts_with("///"));
  if (has_authority) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    Result<std::string> host = HostName(rest.substr(0, slash));
    if (!host) return std::unexpected(host.error());
    parts.host = std::move(*host);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  // Decoded only to prove that the escapes are well formed; the result is dropped and raw_path
  // keeps the encoded text.
  if (Result<std::string> path = UnescapePercent(rest); !path) {
    return std::unexpected(path.error());
  }
  parts.raw_path = std::string(rest);
  return parts;
}

std::string PathBase(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The loop above leaves at least one character, so "///" arrives here as "/", while "/a/dir/"
  // has become "/a/dir" and gives "dir".
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

Result<std::string> UnescapeQueryComponent(std::string_view text) { return Unescape(text, true); }

Result<std::string> UnescapePercent(std::string_view text) { return Unescape(text, false); }

}  // namespace norvane::protocol::http
