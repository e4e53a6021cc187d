#include "corvel/utils/lenient.h"

#include <charconv>
#include <cmath>
#include <string>

namespace corvel::utils {

std::int64_t LenientInt(const nlohmann::ordered_json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) return static_cast<std::int64_t>(v.get<std::uint64_t>());
  if (v.is_number_float()) {
    const double d = v.get<double>();
    return std::isfinite(d) ? static_cast<std::int64_t>(d) : 0;
  }
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    std::int64_t n = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec == std::errc() && p == s.data() + s.size()) return n;
    double d = 0;
    const auto [q, ec2] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec2 == std::errc() && q == s.data() + s.size() && std::isfinite(d)) return static_cast<std::int64_t>(d);
  }
  return 0;
}

std::int64_t LenientMember(std::string_view body, std::string_view member) {
  const auto j = nlohmann::ordered_json::parse(body, nullptr, false);
  if (!j.is_object()) return 0;
  const auto it = j.find(std::string(member));
  return it == j.end() ? 0 : LenientInt(*it);
}

}  // namespace corvel::utils
