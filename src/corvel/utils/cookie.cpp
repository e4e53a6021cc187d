/*
 * Cuts cookie texts into views, checks them, and copies a pair into a Cookie only once it is
 * accepted. Parse and ReadSetCookies both hand single parts to ParsePair, telling it whether a
 * missing "=" is allowed. SetStr parses the text, changes the list and writes it back through
 * ToString. Reading refuses a whole pair for one bad byte, whereas writing drops the byte and
 * keeps the pair.
 */
#include "corvel/utils/cookie.h"

#include <algorithm>

#include "norvane/base/ascii.h"

namespace corvel::utils {
namespace {

bool IsTokenChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  return kSeparators.find(static_cast<char>(c)) == std::string_view::npos;
}

bool ValidName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return IsTokenChar(static_cast<unsigned char>(c));
  });
}

bool ValidValueByte(unsigned char b) {
  return b >= 0x20 && b < 0x7f && b != '"' && b != ';' && b != '\\';
}

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The value with one pair of enclosing quotes removed; none when a byte is
// not allowed in a cookie value.
std::optional<std::string> ParseValue(std::string_view raw) {
  // A lone quote must not count as both ends, hence the size check; it then fails the byte check
  // below. A pair of quotes with nothing between gives an empty value.
  if (raw.size() > 1 && raw.front() == '"' && raw.back() == '"')
    raw = raw.substr(1, raw.size() - 2);
  for (const char c : raw) {
    if (!ValidValueByte(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return std::string(raw);
}

// One name=value pair. A part without "=" is a name with an empty value in
// a Cookie header, but malformed (no cookie at all) in a Set-Cookie line.
std::optional<Cookie> ParsePair(std::string_view part, bool need_equals) {
  part = Trim(part);
  if (part.empty()) return std::nullopt;
  const auto eq = part.find('=');
  if (eq == std::string_view::npos && need_equals) return std::nullopt;
  // Without "=", eq is npos and substr takes the whole part as the name.
  const std::string_view name = Trim(part.substr(0, eq));
  // Blanks after "=" stay in the value, so in a= "q" the quotes are not at both ends and the pair
  // is refused.
  const std::string_view raw =
      eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
  if (!ValidName(name)) return std::nullopt;
  auto value = ParseValue(raw);
  if (!value) return std::nullopt;
  return Cookie{std::string(name), std::move(*value)};
}

std::string Serialise(const Cookie& c) {
  // "" can stand for "left out" because a written pair holds at least a name and "=".
  if (!ValidName(c.Name)) return "";
  std::string value;
  for (const char ch : c.Value) {
    if (ValidValueByte(static_cast<unsigned char>(ch))) value += ch;
  }
  // Quoting follows the filter, which would otherwise remove these quotes too.
  if (value.find_first_of(" ,") != std::string::npos) value = "\"" + value + "\"";
  return c.Name + "=" + value;
}

}  // namespace

std::vector<Cookie> Parse(std::string_view header) {
  std::vector<Cookie> out;
  while (!header.empty()) {
    const auto semi = header.find(';');
    const std::string_view part = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    if (auto c = ParsePair(part, false)) out.push_back(std::move(*c));
  }
  return out;
}

std::string ToString(const std::optional<std::vector<Cookie>>& cookies) {
  if (!cookies) return "";
  std::string out;
  bool first = true;
  for (const auto& c : *cookies) {
    std::string s = Serialise(c);
    if (s.empty()) continue;
    if (!first) out += ';';
    out += s;
    first = false;
  }
  return out;
}

// The whole text is rewritten: parts that Parse refuses vanish and blanks around parts go, even
// when another cookie is changed. An invalid name matches nothing, is appended, and is then left
// out by ToString.
std::string SetStr(std::string_view cookies, std::string_view name, std::string_view value) {
  auto list = Parse(cookies);
  const auto it =
      std::find_if(list.begin(), list.end(), [&](const Cookie& c) { return c.Name == name; });
  if (it != list.end()) {
    it->Value = std::string(value);
  } else {
    list.push_back(Cookie{std::string(name), std::string(value)});
  }
  return ToString(list);
}

std::vector<Cookie> ReadSetCookies(
    const std::vector<std::pair<std::string, std::string>>& reply_headers) {
  std::vector<Cookie> out;
  for (const auto& [name, line] : reply_headers) {
    if (!norvane::EqualFoldAscii(name, "Set-Cookie")) continue;
    const std::string_view v(line);
    // Cutting at the first ";" keeps an "=" among the attributes from counting as the pair's own.
    if (auto c = ParsePair(v.substr(0, v.find(';')), true)) out.push_back(std::move(*c));
  }
  return out;
}

}  // namespace corvel::utils
