// Local folders among which the user picks the download folder: cleaning a
// path the page sent, listing the folders below one, and checking that a
// folder can take downloads.
//
// Paths from the page are outside input. They are cleaned lexically (as
// written, without following links), must be absolute and must not hold a
// NUL byte; they reach the file system only through stat/opendir/access,
// never a shell. Errors carry a text fit to show the user. Stateless and
// safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "norvane/base/error.h"

namespace corvel::store {

struct FolderListing {
  std::string path;               // absolute, cleaned
  std::string parent;             // absolute; "" at "/"
  std::vector<std::string> dirs;  // names of the sub-folders, byte order, hidden ones left out
};

// $HOME, else the user database's home folder; "" when neither is known.
std::string HomeFolder();

// Collapses "//", "." and ".." and drops a trailing "/" ("/a/./b/../c/" is
// "/a/c"; ".." above "/" stays at "/"). Relative, empty and NUL-holding
// paths are refused (kInvalidArgument).
[[nodiscard]] norvane::Result<std::string> CleanAbsolutePath(std::string_view raw);

// The folders directly below path (cleaned first). A link to a folder
// counts as a folder. Refused when path does not exist, is not a folder or
// cannot be read.
[[nodiscard]] norvane::Result<FolderListing> ListFolders(std::string_view path);

// The cleaned path when it names an existing folder this process may
// create files in; refused otherwise.
[[nodiscard]] norvane::Result<std::string> CheckWritableFolder(std::string_view path);

}  // namespace corvel::store
