/*
 * Decides whether a URL fits a wildcard pattern by cutting both into scheme, host and path and
 * comparing them part by part. Match splits the pattern by plain text search, while ParseUrl takes
 * the URL apart with TakeScheme, HostName and PercentDecode and returns nothing for one it
 * rejects. HostMatches and PathMatches then compare their parts; the scheme is compared in Match
 * itself. Query and fragment are dropped from the URL but not from the pattern, and escapes are
 * decoded in the URL alone, so a pattern has to be written in decoded form.
 */
#include "norvane/util/match.h"

#include "norvane/base/ascii.h"

#include <optional>
#include <string>

#include <re2/re2.h>

namespace norvane::util {
namespace {

struct Url {
  std::string scheme;  // lower case, empty for a relative reference
  std::string host;    // without user info, port and IPv6 brackets
  std::string path;    // percent escapes decoded
};

std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // An escape needs two more characters: in "a%4" i is 1 and i + 2 equals the size 3, so the
    // text is rejected.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = HexValue(s[i + 1]);
    const int lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Splits "scheme:rest"; an empty scheme when the text does not start with
// one. Fails for a text that starts with ":".
bool TakeScheme(std::string_view& rest, std::string& scheme) {
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      // None of these can begin a scheme, so "1a:b" leaves scheme empty and rest untouched.
      if (i == 0) return true;
      continue;
    }
    if (c == ':') {
      if (i == 0) return false;
      for (char s : rest.substr(0, i)) scheme += static_cast<char>(IsAlpha(s) ? (s | 0x20) : s);
      rest.remove_prefix(i + 1);
    }
    return true;
  }
  return true;
}

std::optional<std::string> HostName(std::string_view authority) {
  // User info must go before the port is looked for, or the colon in "user:pw@host" would be taken
  // for the port separator.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    port = authority.substr(close + 1);
    if (!port.empty() && port.front() != ':') return std::nullopt;
    authority = authority.substr(1, close - 1);
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    // The port keeps its colon in both branches, which is why the digit check starts at substr(1);
    // a bare "host:" passes.
    port = authority.substr(colon);
    authority = authority.substr(0, colon);
  }
  if (!port.empty()) {
    for (char c : port.substr(1)) {
      if (!IsDigit(c)) return std::nullopt;
    }
  }
  return PercentDecode(authority);
}

std::optional<Url> ParseUrl(std::string_view raw) {
  for (char c : raw) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return std::nullopt;
  }
  if (const std::size_t hash = raw.find('#'); hash != std::string_view::npos)
    raw = raw.substr(0, hash);

  Url url;
  std::string_view rest = raw;
  if (!TakeScheme(rest, url.scheme)) return std::nullopt;
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);

  if (!url.scheme.empty() && !rest.starts_with('/')) return url;  // opaque ("mailto:x")
  if (url.scheme.empty()) {
    // A relative reference may not have a colon in its first segment,
    // where it would read as a scheme.
    const std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    std::optional<std::string> host = HostName(rest.substr(0, slash));
    if (!host) return std::nullopt;
    url.host = std::move(*host);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  std::optional<std::string> path = PercentDecode(rest);
  if (!path) return std::nullopt;
  url.path = std::move(*path);
  return url;
}

bool HostMatches(std::string_view pattern, std::string_view host) {
  if (pattern == "*") return true;
  // Dropping just the "*" keeps the dot: "*.example.com" asks for the suffix ".example.com", which
  // "badexample.com" lacks.
  if (pattern.starts_with("*.")) return host.ends_with(pattern.substr(1));
  return pattern == host;
}

bool PathMatches(std::string pattern, std::string path) {
  if (pattern == "*") return true;
  if (!pattern.ends_with('*') && !pattern.ends_with('/')) pattern += '/';
  if (!path.ends_with('/')) path += '/';
  if (pattern.find('*') == std::string::npos) return pattern == path;

  std::string expr = "^";
  for (char c : pattern) {
    if (c == '*')
      expr += ".*";
    else
      expr += c;
  }
  expr += '$';
  RE2::Options options;
  // An invalid pattern is an ordinary non-match here, so RE2 is kept from logging it.
  options.set_log_errors(false);
  const RE2 re(expr, options);
  return re.ok() && RE2::PartialMatch(path, re);
}

}  // namespace

bool Match(std::string_view pattern, std::string_view url) {
  std::string_view scheme;
  std::string_view remainder = pattern;
  // With a second "://" the scheme stays empty, and an empty scheme equals only that of a relative
  // reference.
  if (const std::size_t sep = pattern.find("://");
      sep != std::string_view::npos && pattern.find("://", sep + 3) == std::string_view::npos) {
    scheme = pattern.substr(0, sep);
    remainder = pattern.substr(sep + 3);
  }
  std::string_view host = remainder;
  // A pattern without a slash after the host stands for the root path alone.
  std::string path = "/";
  if (const std::size_t slash = remainder.find('/'); slash != std::string_view::npos) {
    host = remainder.substr(0, slash);
    path = std::string(remainder.substr(slash));
  }

  const std::optional<Url> parsed = ParseUrl(url);
  if (!parsed) return false;
  if (scheme != "*" && scheme != parsed->scheme) return false;
  if (!HostMatches(host, parsed->host)) return false;
  return PathMatches(std::move(path), parsed->path);
}

}  // namespace norvane::util
