/*
 * Converts extras to and from JSON; a null value read back gives an absent extra, not a
 * JSON-shaped one.
 */
#include "norvane/base/extra.h"

namespace norvane {

Extra Extra::FromJsonValue(json::Json value) {
  Extra e;
  e.json_ = std::move(value);
  return e;
}

json::Json Extra::ToJson() const { return record_ ? encode_() : json_; }

Status Extra::FromJson(const json::Json& j, Extra& out, const json::Path&) {
  out = FromJsonValue(j);
  return Ok();
}

}  // namespace norvane
