/*
 * Builds the key file's path from the environment alone; an empty variable counts as unset, and
 * without HOME the path is relative.
 */
#include "corvel/store/protector.h"

#include <cstdlib>

namespace corvel::store {

std::string DefaultKeyFile() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : ".") + "/.config";
  }
  return base + "/corvel/master.key";
}

}  // namespace corvel::store
