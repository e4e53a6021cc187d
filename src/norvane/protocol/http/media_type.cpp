#include "norvane/protocol/http/media_type.h"

#include <cstddef>
#include <optional>
#include <utility>

#include "norvane/protocol/http/charset.h"
#include "norvane/protocol/http/url_parts.h"

namespace norvane::protocol::http {
namespace {

using Params = std::map<std::string, std::string>;

bool IsSpecial(char c) {
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '@':
    case ',':
    case ';':
    case ':':
    case '\\':
    case '"':
    case '/':
    case '[':
    case ']':
    case '?':
    case '=':
      return true;
    default:
      return false;
  }
}

bool IsTokenChar(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b > 0x20 && b < 0x7f && !IsSpecial(c);
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

void SkipSpace(std::string_view& s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
}

std::string_view Trim(std::string_view s) {
  SkipSpace(s);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Takes the longest prefix of s whose characters satisfy pred.
template <class Pred>
std::string_view Consume(std::string_view& s, Pred pred) {
  std::size_t n = 0;
  while (n < s.size() && pred(s[n])) ++n;
  const std::string_view taken = s.substr(0, n);
  s.remove_prefix(n);
  return taken;
}

// An unquoted value may also hold raw non-ASCII bytes: servers send UTF-8
// file names that way, and refusing them would lose the name.
bool IsValueChar(char c) { return IsTokenChar(c) || static_cast<unsigned char>(c) >= 0x80; }

// A token or a quoted string; nothing when neither is there.
std::optional<std::string> ConsumeValue(std::string_view& s) {
  if (s.empty()) return std::nullopt;
  if (s.front() != '"') {
    const std::string_view token = Consume(s, IsValueChar);
    if (token.empty()) return std::nullopt;
    return std::string(token);
  }
  std::string out;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == '\r' || c == '\n') return std::nullopt;
    if (c == '\\' && i + 1 < s.size() && IsSpecial(s[i + 1])) {
      out += s[++i];
      continue;
    }
    out += c;
  }
  return std::nullopt;  // no closing quote
}

// The type ("attachment") or type/subtype ("text/plain").
Status CheckType(std::string_view type) {
  std::string_view rest = type;
  if (Consume(rest, IsTokenChar).empty()) return Fail("mime: no media type");
  if (rest.empty()) return Ok();
  if (rest.front() != '/') return Fail("mime: expected slash after first token");
  rest.remove_prefix(1);
  if (Consume(rest, IsTokenChar).empty()) return Fail("mime: expected token after slash");
  if (!rest.empty()) return Fail("mime: unexpected content after media subtype");
  return Ok();
}

struct Extended {
  std::string charset;  // empty for a value that was not charset-tagged
  std::string bytes;
};

// charset'language'%XX... → the charset and the decoded bytes.
std::optional<Extended> SplitTagged(std::string_view value) {
  const std::size_t q1 = value.find('\'');
  if (q1 == std::string_view::npos) return std::nullopt;
  const std::size_t q2 = value.find('\'', q1 + 1);
  if (q2 == std::string_view::npos || q1 == 0) return std::nullopt;
  Result<std::string> bytes = UnescapePercent(value.substr(q2 + 1));
  if (!bytes) return std::nullopt;
  return Extended{std::string(value.substr(0, q1)), std::move(*bytes)};
}

std::optional<std::string> DecodeTagged(std::string_view value) {
  std::optional<Extended> ext = SplitTagged(value);
  if (!ext) return std::nullopt;
  Result<std::string> text = ToUtf8(ext->charset, ext->bytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Joins name*0, name*1, ... from the pieces of one base name. Encoded
// pieces ("name*N*") are percent-decoded; the charset of the first one
// applies to the joined bytes, so a multi-byte character may straddle two
// pieces. A piece that does not decode drops the whole value.
std::optional<std::string> JoinContinuation(const std::string& base, const Params& pieces) {
  std::string charset;
  std::string bytes;
  bool any = false;
  for (int n = 0;; ++n) {
    const std::string plain = base + "*" + std::to_string(n);
    if (auto it = pieces.find(plain); it != pieces.end()) {
      bytes += it->second;
      any = true;
      continue;
    }
    const auto it = pieces.find(plain + "*");
    if (it == pieces.end()) break;
    any = true;
    if (n == 0) {
      std::optional<Extended> ext = SplitTagged(it->second);
      if (!ext) return std::nullopt;
      charset = std::move(ext->charset);
      bytes += ext->bytes;
    } else {
      Result<std::string> piece = UnescapePercent(it->second);
      if (!piece) return std::nullopt;
      bytes += *piece;
    }
  }
  if (!any) return std::nullopt;
  if (charset.empty()) return bytes;
  Result<std::string> text = ToUtf8(charset, bytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

Result<Params> ParseMediaTypeParams(std::string_view value) {
  const std::size_t semi = value.find(';');
  const std::string_view base = value.substr(0, semi);
  if (Status type = CheckType(Lower(Trim(base))); !type) return std::unexpected(type.error());

  Params params;
  std::map<std::string, Params> extended;  // base name → its starred pieces
  std::string_view rest = value.substr(base.size());
  while (true) {
    SkipSpace(rest);
    if (rest.empty()) break;
    const std::string_view before = rest;
    std::string key;
    std::optional<std::string> val;
    if (rest.front() == ';') {
      rest.remove_prefix(1);
      SkipSpace(rest);
      key = Lower(Consume(rest, IsTokenChar));
      SkipSpace(rest);
      if (!key.empty() && !rest.empty() && rest.front() == '=') {
        rest.remove_prefix(1);
        SkipSpace(rest);
        val = ConsumeValue(rest);
      }
    }
    if (!val) {
      if (Trim(before) == ";") break;  // a trailing ";" is harmless
      return Fail("mime: invalid media parameter");
    }
    Params* target = &params;
    if (const std::size_t star = key.find('*'); star != std::string::npos) {
      target = &extended[key.substr(0, star)];
    }
    if (auto [it, inserted] = target->emplace(key, *val); !inserted && it->second != *val) {
      return Fail("mime: duplicate parameter name");
    }
  }

  for (const auto& [name, pieces] : extended) {
    if (auto single = pieces.find(name + "*"); single != pieces.end()) {
      if (std::optional<std::string> text = DecodeTagged(single->second)) params[name] = *text;
      continue;
    }
    if (std::optional<std::string> joined = JoinContinuation(name, pieces)) params[name] = *joined;
  }
  return params;
}

}  // namespace norvane::protocol::http
