// URL match patterns of extension scripts. Input: the pattern, a NUL byte,
// the URL. A pattern with a wildcard in place of its scheme or its host
// matches at least what the pattern itself matches.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "norvane/util/match.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [pattern, url] = fuzz::Split(fuzz::Text(data, size));
  const bool matched = norvane::util::Match(pattern, url);

  // Widening is only defined for the "scheme://host/path" form.
  const std::size_t sep = pattern.find("://");
  if (!matched || sep == std::string_view::npos ||
      pattern.find("://", sep + 3) != std::string_view::npos) {
    return 0;
  }
  const std::string_view rest = pattern.substr(sep + 3);
  const std::size_t slash = rest.find('/');
  const std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
  const std::string any_scheme = "*://" + std::string(rest);
  const std::string any_host = std::string(pattern.substr(0, sep)) + "://*" + std::string(path);
  FUZZ_CHECK(norvane::util::Match(any_scheme, url));
  FUZZ_CHECK(norvane::util::Match(any_host, url));
  return 0;
}
