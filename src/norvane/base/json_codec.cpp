#include "norvane/base/json_codec.h"

namespace norvane::json {

Status TypeError(const Json& found, const std::string& key, std::string_view want) {
  std::string what = found.is_number() ? "number " + Dump(found) : std::string(found.type_name());
  return Fail("json: cannot unmarshal " + what + " into field \"" + key + "\" of type " +
                  std::string(want),
              ErrorKind::kInvalidArgument);
}

std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

Result<Json> Parse(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return Fail(e.what(), ErrorKind::kInvalidArgument);
  }
}

Json EncodeDouble(double d) {
  if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e15) {
    return static_cast<std::int64_t>(d);
  }
  if (!std::isfinite(d)) return nullptr;  // JSON has no form for these
  return d;
}

}  // namespace norvane::json
