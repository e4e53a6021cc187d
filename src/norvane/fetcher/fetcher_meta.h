// FetcherMeta: a task's request, resolved resource and options, shared by the
// task and its fetcher; and the three target paths derived from them.
#pragma once

#include <optional>
#include <string>

#include "norvane/base/options.h"
#include "norvane/base/request.h"
#include "norvane/base/resource.h"

namespace norvane::fetcher {

// Joins with "/" and cleans the result ("//", "." removed, ".." resolved);
// back-slashes inside the parts are kept as they are.
std::string JoinClean(std::initializer_list<std::string_view> parts);

struct FetcherMeta {
  base::Request Req;
  std::optional<base::Resource> Res;  // none until resolved
  base::Options Opts;

  // Folder of a multi-file resource: Path / (options name or resource name).
  std::string FolderPath() const;
  // File of a single-file resource: Path / first file's path / file name.
  std::string SingleFilepath() const;
  // FolderPath when the resource has a name, else the target folder.
  std::string RootDirPath() const;

  static constexpr auto JsonFields() {
    using json::Field;
    return std::tuple{Field("req", &FetcherMeta::Req), Field("res", &FetcherMeta::Res),
                      Field("opts", &FetcherMeta::Opts)};
  }
};

}  // namespace norvane::fetcher
