// File names of download targets: making a name safe to create on every
// platform, and finding a free name beside the files already on disk.
//
// Stateless and safe from any thread. Two concurrent searches in one folder
// can pick the same name, so callers that go on to create the file must
// serialise the search and the creation themselves.
#pragma once

#include <string>
#include <string_view>

#include "norvane/base/error.h"

namespace norvane::util {

// Replaces each of \ / : * ? " < > | by "_".
[[nodiscard]] std::string ReplaceInvalidFilename(std::string_view name);

// path is a "/"-separated folder and name. Returns the name unchanged when
// nothing exists at path, otherwise the first free "name (n).ext" (n = 1, 2,
// ...; the extension is what follows the last dot). Only the name is
// returned, never the folder. Any existing entry counts as taken, a dangling
// symbolic link included, so the caller never writes through a link.
[[nodiscard]] Result<std::string> CheckDuplicateAndRename(std::string_view path);

}  // namespace norvane::util
