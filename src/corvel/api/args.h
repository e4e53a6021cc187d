// Positional arguments of a bound method, checked against the method's
// parameter list before the method runs. Null stands for the zero value of
// its parameter; any other value of the wrong JSON type is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "norvane/base/error.h"

namespace corvel::api {

// The arguments of one call as a request body carries them: JSON text, a
// blank body standing for no arguments ([]). None when the body is not
// JSON or nests deeper than norvane::json::kMaxDepth; whether it is an
// array of the right arguments is Args::Check's part.
[[nodiscard]] std::optional<nlohmann::json> ParseArgumentsBody(std::string_view body);

enum class Param { kText, kInt, kTextList, kIntList, kRecordList, kObject };

class Args {
 public:
  // Checks count and types; the error text names the method and the argument.
  [[nodiscard]] static norvane::Result<Args> Check(std::string_view method,
                                                   const std::vector<Param>& params,
                                                   const nlohmann::json& args);

  std::string Text(std::size_t i) const;
  std::int64_t Int(std::size_t i) const;
  std::vector<std::string> TextList(std::size_t i) const;
  // Null elements read as 0.
  std::vector<std::int64_t> IntList(std::size_t i) const;
  // The list as sent (an array, empty for null); its records are decoded by
  // the method that owns their type.
  const nlohmann::json& RecordList(std::size_t i) const;
  // The object as sent ({} for null); its members are checked by the method.
  const nlohmann::json& Object(std::size_t i) const;

 private:
  std::vector<nlohmann::json> values_;
};

}  // namespace corvel::api
