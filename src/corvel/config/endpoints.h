// Endpoints: the base addresses of every outside service the application
// talks to, and the key of the Baidu link cipher. Each has a real default and
// an environment variable that overrides it (tests point them at loopback
// fixtures). Read once at start-up; immutable afterwards.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace corvel::config {

struct Endpoints {
  std::string BaiduUrl;                   // CORVEL_BAIDU_URL
  std::optional<std::string> BackendUrl;  // CORVEL_BACKEND_URL; no default
  std::string QuarkApiUrl;                // CORVEL_QUARK_API_URL
  std::string QuarkAccountUrl;            // CORVEL_QUARK_ACCOUNT_URL
  std::string UcApiUrl;                   // CORVEL_UC_API_URL
  std::string UcOrigin;                   // CORVEL_UC_ORIGIN
  std::string Pan123Url;                  // CORVEL_PAN123_URL
  std::string GiteeUrl;                   // CORVEL_GITEE_URL
  std::string LinkKey;                    // CORVEL_LINK_KEY

  using Getenv = std::function<const char*(const char*)>;
  // Defaults overridden by every variable that is set and not empty. Base
  // addresses lose their trailing "/" so callers can append paths.
  static Endpoints FromEnvironment(const Getenv& getenv);
  static Endpoints FromEnvironment();
};

// The text answered when a back-end call is made without CORVEL_BACKEND_URL.
inline constexpr const char* kBackendUnset = "未配置后端服务地址（环境变量 CORVEL_BACKEND_URL）";

}  // namespace corvel::config
