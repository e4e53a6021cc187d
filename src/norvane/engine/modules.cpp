/*
 * Looks up built-in script sources by module name and hands out views of constants defined in
 * other source files, so nothing is copied.
 */
#include "norvane/engine/modules.h"

namespace norvane::engine {

// The constants need extern here because a const at namespace scope otherwise has internal
// linkage.
extern const std::string_view kUrlModule;
extern const std::string_view kUtilModule;
extern const std::string_view kCompatScript;

std::string_view ModuleSource(std::string_view name) {
  // Both spellings reach the same source: "node:url" becomes "url" before the comparison.
  if (name.starts_with("node:")) name.remove_prefix(5);
  if (name == "url") return kUrlModule;
  if (name == "util") return kUtilModule;
  return {};
}

// Keep this list in step with the names ModuleSource compares against; nothing ties the two
// together.
std::vector<std::string_view> ModuleNames() { return {"url", "util"}; }

std::string_view CompatScript() { return kCompatScript; }

}  // namespace norvane::engine
