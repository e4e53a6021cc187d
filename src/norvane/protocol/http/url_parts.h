// The few pieces of a URL that naming a download needs: its host name and
// its path, read strictly enough that a URL a browser would refuse is
// refused here too, plus the unescaping rules applied to its parts.
//
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "norvane/base/error.h"

namespace norvane::protocol::http {

struct UrlParts {
  std::string scheme;    // as written, may be empty for a relative reference
  std::string host;      // without user information, port and IPv6 brackets
  std::string raw_path;  // still percent-encoded; empty for "http://h" and "mailto:x"
};

// Splits an absolute or relative URL. Fails on control characters, a
// leading ":", a malformed percent escape in the path or host, a character
// that cannot appear in a host, a non-numeric port, an unclosed IPv6
// bracket, and a relative reference whose first path segment holds a ":".
[[nodiscard]] Result<UrlParts> ParseUrl(std::string_view url);

// The last element of a "/"-separated path: trailing slashes are ignored,
// an empty path gives ".", a path of slashes only gives "/".
[[nodiscard]] std::string PathBase(std::string_view path);

// Decodes a query component: "%XX" becomes that byte and "+" a space. A "%"
// not followed by two hex digits is an error.
[[nodiscard]] Result<std::string> UnescapeQueryComponent(std::string_view text);

// Decodes "%XX" escapes only ("+" stays); a malformed escape is an error.
[[nodiscard]] Result<std::string> UnescapePercent(std::string_view text);

}  // namespace norvane::protocol::http
