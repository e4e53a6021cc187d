// Identifiers of tasks and resolves: 21 characters of the URL-safe
// alphabet, each drawn from one secure random byte.
#pragma once

#include <string>

#include "norvane/base/error.h"

namespace norvane::base {

inline constexpr std::string_view kIdAlphabet =
    "_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

[[nodiscard]] Result<std::string> NewId();

}  // namespace norvane::base
