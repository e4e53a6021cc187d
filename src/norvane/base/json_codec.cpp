#include "norvane/base/json_codec.h"

#include "norvane/base/ascii.h"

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
  return Fail("json: cannot unmarshal " + what + " into field \"" + key + "\" of type " +
                  std::string(want),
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
