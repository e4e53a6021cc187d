/*
 * Checks that a resolved resource is complete and totals the sizes of its selected files.
 */
#include "norvane/base/resource.h"

namespace norvane::base {

norvane::Status Resource::Validate() const {
  if (Name.empty()) return Fail("invalid resource name", ErrorKind::kInvalidArgument);
  if (Files.empty()) return Fail("invalid resource files", ErrorKind::kInvalidArgument);
  // One unnamed file rejects the whole resource.
  for (const auto& f : Files) {
    if (f.Name.empty()) return Fail("invalid resource file name", ErrorKind::kInvalidArgument);
  }
  return Ok();
}

void Resource::CalcSize(const std::vector<int>& selectFiles) {
  std::int64_t total = 0;
  if (selectFiles.empty()) {
    for (const auto& f : Files) total += f.Size;
  } else {
    for (int i : selectFiles) {
      // With three files, 7 and -1 add nothing, while an index listed twice is counted twice.
      if (i >= 0 && static_cast<std::size_t>(i) < Files.size())
        total += Files[static_cast<std::size_t>(i)].Size;
    }
  }
  Size = total;
}

}  // namespace norvane::base
