/*
 * Chooses the proxy for an outgoing request from settings read out of variables.
 * SafeProxyReloadConf takes a snapshot under a lock; ProxyFor then splits the request URL, picks a
 * setting by scheme, asks Bypass whether the host is exempt, and parses the proxy text last.
 * Request URLs, proxy texts and exemption entries with ports all pass through SplitHostPort, which
 * lower-cases hosts so that later comparisons can be plain equality. The variable source and its
 * mutex are shared by the whole process, while each snapshot owns its strings.
 */
#include "norvane/base/system_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace norvane::base {
namespace {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, IPv6 without brackets
  std::string port;    // digits or ""
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// An empty text passes, which is how SplitHostPort accepts a missing port.
bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ValidScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s.front()))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// Host names and IPv4 addresses; '%' for escaped names.
bool ValidHostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
         c == '~' || c == '%';
}

// An IPv6 literal between brackets, with an optional zone after '%'.
bool ValidIpv6Char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '.' || c == '%';
}

// Splits host[:port] or [v6][:port]; none when malformed.
std::optional<std::pair<std::string, std::string>> SplitHostPort(std::string_view authority) {
  std::string_view host;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The length close - 1 drops both brackets: in "[::1]:81" close is 4 and the host is the three
    // characters "::1".
    host = authority.substr(1, close - 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
    if (!std::all_of(host.begin(), host.end(), ValidIpv6Char)) return std::nullopt;
  } else {
    const auto colon = authority.find(':');
    // Without a colon the length is npos, so the whole authority becomes the host.
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    if (!std::all_of(host.begin(), host.end(), ValidHostChar)) return std::nullopt;
  }
  if (host.empty() || !AllDigits(port)) return std::nullopt;
  return std::pair{Lower(host), std::string(port)};
}

// scheme://[userinfo@]host[:port][/…]; none without a scheme or a host.
std::optional<UrlParts> SplitUrl(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos || !ValidScheme(url.substr(0, sep))) return std::nullopt;
  auto authority = url.substr(sep + 3);
  // The cut comes before the search for '@', so an '@' in a path or query is not taken for the end
  // of the user information.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The last '@' counts, so one inside a password stays with the user information: "u:p@ss@h:1"
  // leaves "h:1".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  auto hp = SplitHostPort(authority);
  if (!hp) return std::nullopt;
  return UrlParts{Lower(url.substr(0, sep)), std::move(hp->first), std::move(hp->second)};
}

// Other schemes have no default here, so for them an exemption with a port matches only when the
// request URL spells out that port.
std::string DefaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  return "";
}

bool IsIpLiteral(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    // The address is in network order; after ntohl the top byte is the first octet, so all of
    // 127.x.x.x counts, such as 127.9.9.9.
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

struct EnvState {
  std::mutex mu;  // guards source and serialises reloads
  ProxyEnvSource source;
};

EnvState& Env() {
  static EnvState* state = new EnvState;  // lives as long as the process
  return *state;
}

// The lower-case variable, else the upper-case one; "" when neither is set.
std::string ReadVar(const ProxyEnvSource& source, const std::string& lower) {
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& name : {lower, upper}) {
    std::optional<std::string> v;
    if (source) {
      // An installed source replaces the environment completely: when it answers none, getenv is
      // not consulted.
      v = source(name);
    } else if (const char* raw = std::getenv(name.c_str())) {
      v = raw;
    }
    if (v && !v->empty()) return *v;
  }
  return "";
}

}  // namespace

std::optional<std::string> ParseProxyUrl(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return std::nullopt;
  std::string url(text);
  if (url.find("://") == std::string::npos) url = "http://" + url;
  // The check runs after the scheme is added, and the split parts are discarded: the result keeps
  // the trimmed text's own case, user information and path.
  if (!SplitUrl(url)) return std::nullopt;
  return url;
}

bool SystemProxyConf::Bypass(std::string_view host_view, std::string_view port) const {
  const std::string host(host_view);
  if (IsLoopback(host)) return true;
  const bool host_is_ip = IsIpLiteral(host);
  std::string_view rest = NoProxy;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string entry = Lower(Trim(rest.substr(0, comma)));
    // Moving on before any continue below keeps skipped entries from stalling the loop; after the
    // last comma-free piece the view is empty and the loop ends.
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;

    std::string name = entry;
    std::string entry_port;
    // A bare IPv6 address has several colons and no port.
    if (entry.front() == '[' || std::count(entry.begin(), entry.end(), ':') == 1) {
      auto hp = SplitHostPort(entry);
      // A malformed entry exempts nothing, and the remaining entries still apply.
      if (!hp) continue;
      name = std::move(hp->first);
      entry_port = std::move(hp->second);
    }
    if (!entry_port.empty() && entry_port != port) continue;
    // "*.wild.test" first becomes ".wild.test" and then "wild.test", so all three spellings exempt
    // the name itself and its subdomains.
    if (name.starts_with("*.")) name.erase(0, 1);
    if (name.starts_with(".")) name.erase(0, 1);
    if (name.empty()) continue;
    if (host == name) return true;
    // Domain suffixes apply to names only: "1.1" must not exempt 10.1.1.1.
    if (!host_is_ip && host.size() > name.size() && host.ends_with("." + name)) return true;
  }
  return false;
}

Result<std::string> SystemProxyConf::ProxyFor(std::string_view request_url) const {
  const auto url = SplitUrl(request_url);
  if (!url) return std::string();
  // AllProxy is the starting choice, and variable moves along with chosen so that an error names
  // the setting that was really used.
  const std::string* chosen = &AllProxy;
  const char* variable = "all_proxy";
  if (url->scheme == "https" && !HttpsProxy.empty()) {
    chosen = &HttpsProxy;
    variable = "https_proxy";
  } else if (url->scheme == "http" && !HttpProxy.empty()) {
    chosen = &HttpProxy;
    variable = "http_proxy";
  }
  if (chosen->empty()) return std::string();
  // Exemption is decided before the proxy text is parsed, so an exempt host gets a direct
  // connection even when the setting is malformed.
  if (Bypass(url->host, url->port.empty() ? DefaultPort(url->scheme) : url->port)) {
    return std::string();
  }
  auto proxy = ParseProxyUrl(*chosen);
  // The text is left out of the message: it may hold a password.
  if (!proxy)
    return Fail(std::string("invalid proxy address in ") + variable, ErrorKind::kInvalidArgument);
  return *proxy;
}

std::optional<std::string> SystemProxyConf::FixedProxy() const {
  const std::string& http = HttpProxy.empty() ? AllProxy : HttpProxy;
  // With HttpProxy and AllProxy set but HttpsProxy empty, https falls back to AllProxy and
  // therefore wins over HttpProxy.
  const std::string& https = HttpsProxy.empty() ? AllProxy : HttpsProxy;
  // Only one named: that one; both: the https one.
  const std::string& chosen = https.empty() ? http : https;
  if (chosen.empty()) return std::nullopt;
  // If the chosen text does not parse, the answer is none; the other setting is not tried.
  return ParseProxyUrl(chosen);
}

ProxyEnvSource SetProxyEnvSource(ProxyEnvSource source) {
  EnvState& env = Env();
  std::lock_guard lock(env.mu);
  return std::exchange(env.source, std::move(source));
}

SystemProxyConf SafeProxyReloadConf() {
  EnvState& env = Env();
  // The lock spans all four reads, so one snapshot cannot mix values from two sources. The mutex
  // is not recursive, so a source must not call back into this function or SetProxyEnvSource.
  std::lock_guard lock(env.mu);
  return SystemProxyConf{.HttpProxy = ReadVar(env.source, "http_proxy"),
                         .HttpsProxy = ReadVar(env.source, "https_proxy"),
                         .AllProxy = ReadVar(env.source, "all_proxy"),
                         .NoProxy = ReadVar(env.source, "no_proxy")};
}

// The returned function owns its copy of conf and keeps answering from it; picking up changed
// settings takes a new reload and a new chooser.
ProxyFunc SystemProxyChooser(SystemProxyConf conf) {
  return
      [conf = std::move(conf)](std::string_view request_url) { return conf.ProxyFor(request_url); };
}

}  // namespace norvane::base
