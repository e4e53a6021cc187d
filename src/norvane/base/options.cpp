/*
 * Gives options a default selection that leaves an existing one alone, and clones them through the
 * JSON codec.
 */
#include "norvane/base/options.h"

namespace norvane::base {

void Options::InitSelectFiles(int count) {
  if (!SelectFiles.empty()) return;
  auto all = json::List<int>::Empty();
  for (int i = 0; i < count; ++i) all.push_back(i);
  SelectFiles = std::move(all);
}

Options Options::Clone() const { return json::DeepClone(*this); }

}  // namespace norvane::base
