// Cookie texts: reading a "Cookie" header value into name-value pairs,
// writing pairs back, and replacing one cookie inside a stored text.
// Stateless; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvel::utils {

struct Cookie {
  std::string Name;
  std::string Value;
  friend bool operator==(const Cookie&, const Cookie&) = default;
};

// Splits at ";", trims, splits each part at its first "=", drops parts with
// an invalid name or a value holding bytes a cookie may not hold, strips one
// pair of enclosing double quotes. Keeps the order of the text.
std::vector<Cookie> Parse(std::string_view header);

// name=value pairs joined with ";"; a value with a blank or a comma is
// quoted, bytes a cookie value may not hold are dropped, and a cookie with
// an invalid name is left out. None gives "".
std::string ToString(const std::optional<std::vector<Cookie>>& cookies);

// The text with the first cookie called name (case-sensitive) set to value,
// or with name=value appended when there is none.
std::string SetStr(std::string_view cookies, std::string_view name, std::string_view value);

// Cookies set by a reply: its "Set-Cookie" headers (any letter case), in
// order, malformed ones skipped: an invalid name, a value a cookie may not
// hold, or no "=" before the first ";" (a bare "__puus" sets nothing, so it
// can never blank a held session). Other headers are ignored.
std::vector<Cookie> ReadSetCookies(
    const std::vector<std::pair<std::string, std::string>>& reply_headers);

}  // namespace corvel::utils
