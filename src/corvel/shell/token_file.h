// The headless server's access token kept in a file of the user's, so a
// service started again and again (a systemd user unit) keeps one address
// that the user bookmarked. The file is made on first use, readable by its
// owner only; one that others can read is refused rather than trusted.
#pragma once

#include <string>

#include "norvane/base/error.h"

namespace corvel::shell {

// The token in path, or a new one written there (missing folders are made,
// owner-only) when the file does not exist.
[[nodiscard]] norvane::Result<std::string> LoadOrMakeToken(const std::string& path);

}  // namespace corvel::shell
