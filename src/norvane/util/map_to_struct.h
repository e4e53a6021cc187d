// Conversions of records through their JSON form: MapToStruct fills a record
// from any JSON-shaped value; DeepClone copies a record so that nothing is
// shared with the original (extras come back JSON-shaped).
#pragma once

#include <optional>

#include "norvane/base/json_codec.h"

namespace norvane::util {

// Absent (null) leaves target as it is; otherwise its members are read from
// from, keys matched exactly or else ignoring case, unknown keys ignored.
template <class T>
[[nodiscard]] Status MapToStruct(const json::Json& from, T& target) {
  if (from.is_null()) return Ok();
  return json::Decode(from, target);
}

using json::DeepClone;

template <class T>
std::optional<T> DeepClone(const std::optional<T>& value) {
  if (!value) return std::nullopt;
  return DeepClone(*value);
}

}  // namespace norvane::util
