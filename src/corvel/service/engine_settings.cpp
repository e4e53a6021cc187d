/*
 * Turns the engine's stored configuration into the JSON shown to the page, and checks the page's
 * changes before they form a new configuration. View fills in defaults and blanks the proxy
 * password. Apply encodes the stored configuration as JSON, merges the sent keys into that copy,
 * partly through tables of member checks, and decodes the copy at the end. The first failed check
 * returns an error, so changes are taken together or not at all. Neither method alters the
 * configuration passed in; Apply returns a new one.
 */
#include "corvel/service/engine_settings.h"

#include <functional>
#include <string>
#include <string_view>

#include "norvane/base/json_codec.h"
#include "norvane/download/downloader_config.h"
#include "norvane/protocol/bt/records.h"
#include "norvane/protocol/http/records.h"

namespace corvel::service {
namespace {

using Json = nlohmann::ordered_json;
using norvane::Result;
using norvane::Status;

Status Bad(std::string_view key, std::string_view want) {
  return norvane::Fail("设置无效：" + std::string(key) + " " + std::string(want));
}

bool HasControl(std::string_view s) {
  // Reading the bytes as unsigned keeps UTF-8 text valid: as a signed char, a byte from 0x80 up
  // would be negative and count as below 0x20.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// A number written with a fraction or exponent, even 5.0, is parsed as floating point and does not
// count as an integer.
bool IsInt(const Json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

Status IntIn(const Json& v, std::string_view key, std::int64_t lo, std::int64_t hi) {
  const std::string want = "应为 " + std::to_string(lo) + " 到 " + std::to_string(hi) + " 的整数";
  if (!IsInt(v)) return Bad(key, want);
  // Values above hi are refused before the signed read below, which would turn
  // 18446744073709551615 into -1. The cast needs a hi that is not negative.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(hi)) {
    return Bad(key, want);
  }
  const auto n = v.get<std::int64_t>();
  if (n < lo || n > hi) return Bad(key, want);
  return norvane::Ok();
}

Status IsBool(const Json& v, std::string_view key) {
  if (!v.is_boolean()) return Bad(key, "应为 true 或 false");
  return norvane::Ok();
}

Status IsText(const Json& v, std::string_view key) {
  if (!v.is_string() || HasControl(v.get<std::string>())) return Bad(key, "应为不含控制字符的文本");
  return norvane::Ok();
}

// One member of a record the page may change: its check, given the value
// and the member's full key.
using Check = std::function<Status(const Json&, const std::string&)>;
struct Member {
  // A view, not a copy: the tables below fill it from string literals, which live as long as the
  // program.
  std::string_view name;
  Check check;
};

// Applies `changes` onto `record` member by member; a member not listed is
// refused, so a misspelt key is reported instead of silently kept.
Status MergeMembers(Json& record, const Json& changes, const std::string& key,
                    const std::vector<Member>& members) {
  if (!changes.is_object()) return Bad(key, "应为 JSON 对象");
  for (const auto& [name, value] : changes.items()) {
    // The full key goes into the error text, for example "protocolConfig.http.connections".
    const std::string full = key + "." + name;
    const Member* m = nullptr;
    for (const auto& candidate : members) {
      if (candidate.name == name) m = &candidate;
    }
    if (!m) return Bad(full, "不是可设置的项");
    if (auto st = m->check(value, full); !st) return st;
    // Members ahead of a failing one have already been written, so callers pass a working copy and
    // drop it on error.
    record[name] = value;
  }
  return norvane::Ok();
}

// host[:port] of a proxy: a name or address, never a path or credentials.
bool ValidHostPort(std::string_view s) {
  if (s.empty() || s.find_first_of("/@?# \\") != std::string_view::npos || HasControl(s)) {
    return false;
  }
  std::string_view host = s;
  std::string_view port;
  if (s.front() == '[') {
    // For "[::1]:8080" close is 4, the host becomes "::1" and the rest ":8080". A close of 1 means
    // empty brackets.
    const auto close = s.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    host = s.substr(1, close - 1);
    const auto rest = s.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else {
    const auto colon = s.rfind(':');
    if (colon != std::string_view::npos) {
      if (s.find(':') != colon) return false;  // a bare IPv6 address needs brackets
      host = s.substr(0, colon);
      port = s.substr(colon + 1);
      if (port.empty()) return false;
    }
  }
  if (host.empty()) return false;
  // An empty port means that none was given, since a trailing colon has been refused above.
  if (!port.empty()) {
    // Five digits keep n at 99999 or less, so it cannot overflow. Leading zeros count as digits:
    // "00080" passes as 80, "000080" does not.
    if (port.size() > 5) return false;
    int n = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 65535) return false;
  }
  return true;
}

Status TrackerList(const Json& v, const std::string& key) {
  if (!v.is_array()) return Bad(key, "应为地址列表");
  for (const auto& t : v) {
    if (!t.is_string()) return Bad(key, "应为地址列表");
    const auto s = t.get<std::string>();
    // The match is case-sensitive, and an empty string has none of these prefixes, so it is
    // refused. An empty list passes.
    const bool known = s.starts_with("http://") || s.starts_with("https://") ||
                       s.starts_with("udp://") || s.starts_with("wss://");
    if (!known || HasControl(s) || s.find(' ') != std::string::npos) {
      return Bad(key, "中的地址无效：" + s);
    }
  }
  return norvane::Ok();
}

template <class Record>
Json Effective(const norvane::base::DownloaderStoreConfig& stored, const std::string& name) {
  Record r;
  if (auto it = stored.ProtocolConfig.find(name); it != stored.ProtocolConfig.end()) {
    // A stored record the engine cannot read is shown as the defaults it
    // runs with.
    if (!norvane::json::Decode(it->second, r)) r = Record{};
  }
  return norvane::json::Encode(r);
}

const std::vector<Member>& HttpMembers() {
  // Built once, on the first call, so the returned reference stays valid for later callers.
  static const std::vector<Member> m = {
      {"userAgent", IsText},
      {"connections",
       [](const Json& v, const std::string& k) { return IntIn(v, k, 1, kMaxConnections); }},
      {"useServerCtime", IsBool},
  };
  return m;
}

const std::vector<Member>& BtMembers() {
  static const std::vector<Member> m = {
      {"listenPort", [](const Json& v, const std::string& k) { return IntIn(v, k, 0, 65535); }},
      {"trackers", TrackerList},
      {"seedKeep", IsBool},
      {"seedRatio",
       [](const Json& v, const std::string& k) {
         // The type test has to come first, because get<double> throws on a value that is not a
         // number.
         if (!v.is_number() || v.get<double>() < 0 || v.get<double>() > 10000) {
           return Bad(k, "应为 0 到 10000 的数（0 表示不限）");
         }
         return norvane::Ok();
       }},
      // Up to a year of seeding, in seconds.
      {"seedTime", [](const Json& v, const std::string& k) { return IntIn(v, k, 0, 31536000); }},
  };
  return m;
}

const std::vector<Member>& ProxyMembers() {
  static const std::vector<Member> m = {
      {"enable", IsBool},
      {"system", IsBool},
      {"scheme",
       [](const Json& v, const std::string& k) {
         if (!v.is_string()) return Bad(k, "应为 http、https、socks5 之一");
         const auto s = v.get<std::string>();
         // An empty scheme passes here, as an empty host does below; Apply asks for both once a
         // manual proxy is switched on.
         if (!s.empty() && s != "http" && s != "https" && s != "socks5") {
           return Bad(k, "应为 http、https、socks5 之一");
         }
         return norvane::Ok();
       }},
      {"host",
       [](const Json& v, const std::string& k) {
         if (!v.is_string()) return Bad(k, "应为“主机:端口”");
         const auto s = v.get<std::string>();
         if (!s.empty() && !ValidHostPort(s)) return Bad(k, "应为“主机:端口”");
         return norvane::Ok();
       }},
      {"usr", IsText},
      {"pwd", IsText},
  };
  return m;
}

}  // namespace

nlohmann::ordered_json EngineSettings::View(const norvane::base::DownloaderStoreConfig& stored) {
  Json v = norvane::json::Encode(stored);
  // Indexing a missing key inserts null, so this one test covers both an absent member and one of
  // the wrong type.
  if (!v["protocolConfig"].is_object()) v["protocolConfig"] = Json::object();
  v["protocolConfig"]["http"] = Effective<norvane::protocol::http::Config>(stored, "http");
  v["protocolConfig"]["bt"] = Effective<norvane::protocol::bt::Config>(stored, "bt");
  if (!v["extra"].is_object()) v["extra"] = Json::object();
  // Only an absent limit gets the default; a stored value is shown as it is.
  if (!v["extra"].contains(kDownloadLimitKey)) v["extra"][kDownloadLimitKey] = 0;
  if (!v["extra"].contains(norvane::download::kScriptTimeLimitKey)) {
    v["extra"][norvane::download::kScriptTimeLimitKey] = kDefaultScriptSeconds;
  }
  if (!v["proxy"].is_object())
    v["proxy"] = norvane::json::Encode(norvane::base::DownloaderProxyConfig{});
  // Apply relies on this: it reads an empty password coming back as "unchanged".
  v["proxy"]["pwd"] = "";
  return v;
}

Result<norvane::base::DownloaderStoreConfig> EngineSettings::Apply(
    const norvane::base::DownloaderStoreConfig& stored, const nlohmann::json& sent) {
  // Dumping and parsing again converts the value to the ordered type. With the replace handler,
  // invalid UTF-8 becomes U+FFFD instead of making dump throw.
  const Json changes =
      Json::parse(sent.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (!changes.is_object()) return std::unexpected(Bad("config", "应为 JSON 对象").error());
  // Starting from everything stored means that a key the page leaves out keeps its value.
  Json next = norvane::json::Encode(stored);
  for (const auto& [key, value] : changes.items()) {
    // A folder sent back unchanged is accepted and needs no write, as next already holds it; a
    // different one is refused.
    if (key == "downloadDir") {
      // The download folder has its own setting, which checks the folder.
      if (!value.is_string() || value.get<std::string>() != stored.DownloadDir) {
        return std::unexpected(Bad(key, "请在“下载目录”中修改").error());
      }
    } else if (key == "maxRunning") {
      if (auto st = IntIn(value, key, 1, kMaxRunningCeiling); !st)
        return std::unexpected(st.error());
      next[key] = value;
    } else if (key == "protocolConfig") {
      if (!value.is_object()) return std::unexpected(Bad(key, "应为 JSON 对象").error());
      if (!next[key].is_object()) next[key] = Json::object();
      for (const auto& [name, record] : value.items()) {
        const std::string full = key + "." + name;
        Status st = norvane::Ok();
        if (name == "http") {
          // Merging starts from the effective record, so members not sent keep their stored or
          // default values, and an unreadable stored record is replaced.
          next[key][name] = Effective<norvane::protocol::http::Config>(stored, name);
          st = MergeMembers(next[key][name], record, full, HttpMembers());
        } else if (name == "bt") {
          next[key][name] = Effective<norvane::protocol::bt::Config>(stored, name);
          st = MergeMembers(next[key][name], record, full, BtMembers());
        } else if (!record.is_object()) {
          st = Bad(full, "应为 JSON 对象");
        } else {
          // Unlike the two records above, this replaces the stored one whole, so a member left out
          // of it is gone.
          next[key][name] = record;  // another protocol's own record, kept as sent
        }
        if (!st) return std::unexpected(st.error());
      }
    } else if (key == "extra") {
      if (!value.is_object()) return std::unexpected(Bad(key, "应为 JSON 对象").error());
      if (!next[key].is_object()) next[key] = Json::object();
      for (const auto& [name, item] : value.items()) {
        if (name == kDownloadLimitKey) {
          // Up to 1 TiB/s: any real link; 0 is no limit.
          if (auto st = IntIn(item, key + "." + name, 0, std::int64_t{1} << 40); !st) {
            return std::unexpected(st.error());
          }
        } else if (name == norvane::download::kScriptTimeLimitKey) {
          if (auto st = IntIn(item, key + "." + name, 1, norvane::download::kMaxScriptSeconds);
              !st) {
            return std::unexpected(st.error());
          }
        }
        // A name that matches neither limit gets here without a check of its value.
        next[key][name] = item;
      }
    } else if (key == "proxy") {
      Json proxy = next[key].is_object()
                       ? next[key]
                       : norvane::json::Encode(norvane::base::DownloaderProxyConfig{});
      // Read before the merge, which may overwrite the password with the empty one the page sends.
      const std::string stored_pwd = proxy.value("pwd", "");
      if (auto st = MergeMembers(proxy, value, key, ProxyMembers()); !st) {
        return std::unexpected(st.error());
      }
      // The page never receives the password, so "" means "unchanged" —
      // unless the user name is gone too.
      if (proxy.value("pwd", "").empty() && !proxy.value("usr", "").empty()) {
        proxy["pwd"] = stored_pwd;
      }
      // The merged result is tested, not just what was sent: {"enable": true} alone passes if a
      // scheme and host are already stored. A disabled or system proxy needs neither.
      if (proxy.value("enable", false) && !proxy.value("system", false)) {
        if (proxy.value("scheme", "").empty()) {
          return std::unexpected(Bad("proxy.scheme", "应为 http、https、socks5 之一").error());
        }
        if (proxy.value("host", "").empty()) {
          return std::unexpected(Bad("proxy.host", "应为“主机:端口”").error());
        }
      }
      next[key] = std::move(proxy);
    } else {
      return std::unexpected(Bad(key, "不是可设置的项").error());
    }
  }
  norvane::base::DownloaderStoreConfig out;
  if (auto st = norvane::json::Decode(next, out); !st) {
    return std::unexpected(Bad("config", st.error().message).error());
  }
  // Copied after decoding, so the result carries the stored value whatever the JSON held.
  out.FirstLoad = stored.FirstLoad;
  return out;
}

}  // namespace corvel::service
