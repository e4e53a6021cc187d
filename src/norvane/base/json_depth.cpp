/*
 * Walks the text once, tracking open brackets outside strings, without recursion or allocation.
 */
#include "norvane/base/json_depth.h"

namespace norvane::json {

bool NestsTooDeep(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;  // the escaped character cannot end the string
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Incremented before comparing, so 512 open levels pass and the 513th returns true.
      if (++depth > kMaxDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A closer at depth zero is skipped, as the unsigned count would wrap.
      --depth;
    }
  }
  return false;
}

}  // namespace norvane::json
