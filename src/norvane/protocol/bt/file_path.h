// Where a torrent's files go inside the task folder: the default path rule
// and the cleaning that keeps every path inside that folder whatever the
// torrent says. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvane::protocol::bt {

// The torrent's name as a folder name: "/" and NUL become "_"; a name that
// would be no folder of its own ("", ".", "..") becomes `fallback` (the
// info-hash in hexadecimal). "-" is kept: it means "no folder".
std::string SafeTorrentName(std::string_view name, std::string_view fallback);

// One element of a path inside a torrent: "/" "\\" and NUL become "_"; an
// element that is empty, "." or ".." becomes "_".
std::string SafePathElement(std::string_view element);

// The default rule: the (already safe) torrent name, unless it is "-",
// followed by the cleaned elements, joined with "/". Never absolute, never
// climbing out of the folder.
std::string DefaultFilePath(std::string_view safe_name, const std::vector<std::string>& elements);

}  // namespace norvane::protocol::bt
