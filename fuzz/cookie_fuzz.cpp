// Cookie texts as the drives' sessions keep them. Input: a Cookie header,
// NUL, a name, NUL, a value. Checks that what Parse reads is what ToString
// writes back, and that SetStr leaves the named cookie holding the value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corvel/utils/cookie.h"
#include "fuzz_check.h"

namespace {

namespace utils = corvel::utils;

bool ValueByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x20 && b < 0x7f && b != '"' && b != ';' && b != '\\';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [header, rest] = fuzz::Split(fuzz::Text(data, size));
  const auto [name, value] = fuzz::Split(rest);

  const std::vector<utils::Cookie> cookies = utils::Parse(header);
  const std::string written = utils::ToString(cookies);
  FUZZ_CHECK(utils::Parse(written) == cookies);
  FUZZ_CHECK(utils::ToString(utils::Parse(written)) == written);

  const std::string set = utils::SetStr(header, name, value);
  const std::vector<utils::Cookie> after = utils::Parse(set);
  const auto it = std::find_if(after.begin(), after.end(),
                               [&](const utils::Cookie& c) { return c.Name == name; });
  const bool valid_name = std::any_of(cookies.begin(), cookies.end(),
                                      [&](const utils::Cookie& c) { return c.Name == name; }) ||
                          !utils::Parse(std::string(name) + "=").empty();
  if (valid_name && name.find_first_of("; \t\r\n=") == std::string_view::npos) {
    std::string kept;
    std::copy_if(value.begin(), value.end(), std::back_inserter(kept), ValueByte);
    FUZZ_CHECK(it != after.end() && it->Value == kept);
  }

  const auto from_reply = utils::ReadSetCookies({{"set-cookie", std::string(header)},
                                                 {"Set-Cookie", std::string(rest)},
                                                 {"Other", std::string(header)}});
  FUZZ_CHECK(from_reply.size() <= 2);
  return 0;
}
