#include "norvane/base/json_codec.h"

#include <charconv>

#include "norvane/base/ascii.h"
#include "norvane/base/json_depth.h"

namespace norvane::json {

std::string Path::str() const {
  std::string parent_text = parent ? parent->str() : std::string();
  if (index != static_cast<std::size_t>(-1)) return parent_text + "[" + std::to_string(index) + "]";
  if (name.empty()) return parent_text;
  return parent_text.empty() ? std::string(name) : parent_text + "." + std::string(name);
}

Status TypeError(const Json& found, const Path& path, std::string_view want) {
  const std::string key = path.str();
  std::string what = found.is_number() ? "number " + Dump(found) : std::string(found.type_name());
  return Fail(
      "json: cannot unmarshal " + what + " into field \"" + key + "\" of type " + std::string(want),
      ErrorKind::kInvalidArgument);
}

Json::const_iterator FindMember(const Json& object, std::string_view key) {
  if (auto it = object.find(key); it != object.end()) return it;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualFoldAscii(it.key(), key)) return it;
  }
  return object.end();
}

std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Text nested deeper than kMaxDepth is refused before the parser sees it:
// copying, writing and decoding the value would recurse once per level.
Result<Json> Parse(std::string_view text) {
  if (NestsTooDeep(text)) {
    return Fail("json: nested deeper than " + std::to_string(kMaxDepth) + " levels",
                ErrorKind::kInvalidArgument);
  }
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return Fail(e.what(), ErrorKind::kInvalidArgument);
  }
}

// Integral values become integers in plain decimal (while 64 bits hold
// them), others the shortest decimal that reads back; infinities and NaN,
// which JSON cannot hold, null.
Json EncodeDouble(double d) {
  if (!std::isfinite(d)) return nullptr;  // JSON has no form for these
  if (std::trunc(d) != d) return d;
  constexpr double kExact = 9007199254740992.0;  // 2^53: every integer below is a double
  if (std::fabs(d) < kExact) return static_cast<std::int64_t>(d);
  // Above that, the shortest digits that read back as d, then zeros
  // (1234567890123456800 for 1.2345678901234568e18, never the exponent
  // form), as an integer while one of 64 bits can hold it.
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  if (ec != std::errc()) return d;
  const std::string_view text(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e = text.find('e');
  if (e == std::string_view::npos) return d;
  std::string digits;
  for (const char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  std::string_view exp_text = text.substr(e + 1);
  if (exp_text.starts_with('+')) exp_text.remove_prefix(1);
  int exp = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  const int mantissa_digits = static_cast<int>(digits.size()) - (d < 0 ? 1 : 0);
  const int zeros = exp - (mantissa_digits - 1);
  if (zeros < 0) return d;
  digits.append(static_cast<std::size_t>(zeros), '0');
  const char* first = digits.data();
  const char* last = digits.data() + digits.size();
  if (d < 0) {
    std::int64_t n = 0;
    const auto r = std::from_chars(first, last, n);
    return r.ec == std::errc() && r.ptr == last ? Json(n) : Json(d);
  }
  std::uint64_t n = 0;
  const auto r = std::from_chars(first, last, n);
  return r.ec == std::errc() && r.ptr == last ? Json(n) : Json(d);
}

}  // namespace norvane::json
