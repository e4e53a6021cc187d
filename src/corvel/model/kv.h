// KV: one settings row of table "kvs". The key column is not unique; the row
// with the lowest id counts.
#pragma once

#include <cstdint>
#include <string>

namespace corvel::model {

struct KV {
  std::int64_t ID = 0;  // 0 until the database assigns one
  std::string Key;
  std::string Value;
};

}  // namespace corvel::model
