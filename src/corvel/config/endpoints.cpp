/*
 * Builds the Endpoints record through a lookup function, so a caller can supply its own variables
 * in place of the process environment.
 */
#include "corvel/config/endpoints.h"

#include <cstdlib>

namespace corvel::config {
namespace {

std::string TrimSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

Endpoints Endpoints::FromEnvironment(const Getenv& getenv) {
  auto get = [&](const char* name, const char* fallback) -> std::string {
    const char* v = getenv(name);
    return (v && *v) ? std::string(v) : std::string(fallback);
  };
  Endpoints e;
  e.BaiduUrl = TrimSlash(get("CORVEL_BAIDU_URL", "https://pan.baidu.com"));
  // There is no fallback, so an unset or empty variable leaves BackendUrl without a value.
  if (const char* b = getenv("CORVEL_BACKEND_URL"); b && *b) e.BackendUrl = TrimSlash(b);
  e.QuarkApiUrl = TrimSlash(get("CORVEL_QUARK_API_URL", "https://drive-pc.quark.cn"));
  e.QuarkAccountUrl = TrimSlash(get("CORVEL_QUARK_ACCOUNT_URL", "https://pan.quark.cn"));
  e.UcApiUrl = TrimSlash(get("CORVEL_UC_API_URL", "https://pc-api.uc.cn"));
  e.UcOrigin = TrimSlash(get("CORVEL_UC_ORIGIN", "https://drive.uc.cn"));
  e.Pan123Url = TrimSlash(get("CORVEL_PAN123_URL", "https://www.123pan.com"));
  e.GiteeUrl = TrimSlash(get("CORVEL_GITEE_URL", "https://gitee.com"));
  // The key is not an address, so a trailing "/" in it is kept.
  e.LinkKey = get("CORVEL_LINK_KEY", "Qm7vTz2pLw9xKc4hRn8dYb3sGf6jUa1e");
  return e;
}

Endpoints Endpoints::FromEnvironment() {
  return FromEnvironment([](const char* n) { return std::getenv(n); });
}

}  // namespace corvel::config
