// The script sources built into the engine: the standard modules that
// `require` serves and the compatibility script run by every new engine.
#pragma once

#include <string_view>
#include <vector>

namespace norvane::engine {

// The body of a CommonJS module (run as a function of exports, require and
// module), or "" when there is no module of that name.
std::string_view ModuleSource(std::string_view name);
std::vector<std::string_view> ModuleNames();

// A script whose completion value is a function of one argument, an object
// with the host helpers it needs ("randomBytes"), that defines the browser
// globals the interpreter lacks.
std::string_view CompatScript();

}  // namespace norvane::engine
