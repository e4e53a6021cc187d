/*
 * Builds a task's target paths as text joined with forward slashes. Joined paths go through
 * JoinClean, which glues the non-empty parts together and then resolves them element by element,
 * without looking at the disk. A name in the options wins over the resource's own, and RootDirPath
 * hands back Opts.Path uncleaned when the resource has no name.
 */
#include "norvane/fetcher/fetcher_meta.h"

#include <vector>

namespace norvane::fetcher {

std::string JoinClean(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  if (joined.empty()) return "";
  const bool rooted = joined.front() == '/';
  // Views into joined, which must stay unchanged until result is built.
  std::vector<std::string_view> out;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view elem = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A leading ".." stays in a relative path, so "a/../../b" gives "../b"; a rooted path drops
      // it, so "/../etc" gives "/etc".
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(elem);
      }
      continue;
    }
    out.push_back(elem);
  }
  std::string result = rooted ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) result += '/';
    result += out[i];
  }
  return result.empty() ? "." : result;
}

std::string FetcherMeta::FolderPath() const {
  const std::string& name = !Opts.Name.empty() ? Opts.Name : (Res ? Res->Name : Opts.Name);
  return JoinClean({Opts.Path, name});
}

std::string FetcherMeta::SingleFilepath() const {
  std::string_view file_path, file_name;
  if (Res && !Res->Files.empty()) {
    file_path = Res->Files.front().Path;
    file_name = Res->Files.front().Name;
  }
  return JoinClean(
      {Opts.Path, file_path, !Opts.Name.empty() ? std::string_view(Opts.Name) : file_name});
}

std::string FetcherMeta::RootDirPath() const {
  if (Res && !Res->Name.empty()) return FolderPath();
  return Opts.Path;
}

}  // namespace norvane::fetcher
