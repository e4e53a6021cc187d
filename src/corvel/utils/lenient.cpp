#include "corvel/utils/lenient.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace corvel::utils {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// A double cut to its integer part; beyond the 64-bit range, the nearest
// end of it (the cast alone would be undefined there).
std::int64_t Truncate(double d) {
  if (!std::isfinite(d)) return 0;
  if (d >= 9223372036854775808.0) return kMax;  // 2^63
  if (d < -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(d);
}

}  // namespace

std::int64_t LenientInt(const nlohmann::ordered_json& v) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    return n > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(n);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) return Truncate(v.get<double>());
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) {
    // Integer text is read as an integer, exactly at any size; only text
    // with a fraction or an exponent goes through a double.
    const auto& s = v.get_ref<const std::string&>();
    const char* end = s.data() + s.size();
    std::int64_t n = 0;
    const auto [p, ec] = std::from_chars(s.data(), end, n);
    if (p == end && ec == std::errc()) return n;
    if (p == end && ec == std::errc::result_out_of_range) return s.starts_with('-') ? kMin : kMax;
    double d = 0;
    const auto [q, ec2] = std::from_chars(s.data(), end, d);
    if (q == end && ec2 == std::errc()) return Truncate(d);
  }
  return 0;
}

}  // namespace corvel::utils
