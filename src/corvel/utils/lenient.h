// Lenient reading of the integer members of outside replies, which arrive as
// numbers, numeric texts or booleans depending on the service's mood.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

namespace corvel::utils {

// A number gives its value (fractions cut off), a numeric text its number,
// true gives 1; anything else (absent, null, false, other text) gives 0.
// Integers are exact at any size; beyond the 64-bit range a value gives the
// nearest end of it, never a wrapped or undefined one.
std::int64_t LenientInt(const nlohmann::ordered_json& value);

}  // namespace corvel::utils
