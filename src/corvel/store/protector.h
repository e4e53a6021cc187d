// The application seals credentials with the engine's Protector, under one
// key per operating-system user.
#pragma once

#include <string>

#include "norvane/util/protector.h"

namespace corvel::store {

using norvane::util::kProtectedPrefix;
using Protector = norvane::util::Protector;

// $XDG_CONFIG_HOME/corvel/master.key, or ~/.config/corvel/master.key.
std::string DefaultKeyFile();

}  // namespace corvel::store
