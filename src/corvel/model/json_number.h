// JsonNumber: a number of an outside reply kept exactly as it came. Ids such
// as a share's id or a user's id exceed what a double holds exactly (2^53):
// read into one they would be rounded, and above 10^15 they would be written
// back with an exponent. An integer therefore stays the 64-bit integer it was
// (signed or unsigned, whichever the reply needed) and is written in plain
// decimal; only a number with a fraction or an exponent is a double.
// Missing or null reads as 0; any other JSON type is an error naming the key.
#pragma once

#include <utility>

#include "norvane/base/json_codec.h"

namespace corvel::model {

class JsonNumber {
 public:
  JsonNumber() = default;
  explicit JsonNumber(norvane::json::Json number) : value_(std::move(number)) {}

  norvane::json::Json ToJson() const {
    return value_.is_number_float() ? norvane::json::EncodeDouble(value_.get<double>()) : value_;
  }
  [[nodiscard]] static norvane::Status FromJson(const norvane::json::Json& j, JsonNumber& out,
                                                const norvane::json::Path& path) {
    if (j.is_null()) return norvane::Ok();
    if (!j.is_number()) return norvane::json::TypeError(j, path, "number");
    out.value_ = j;
    return norvane::Ok();
  }

 private:
  norvane::json::Json value_ = 0;
};

}  // namespace corvel::model
