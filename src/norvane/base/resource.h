// Resource and FileInfo: what a request resolved to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "norvane/base/json_codec.h"
#include "norvane/base/request.h"

namespace norvane::base {

struct FileInfo {
  std::string Name;
  std::string Path;  // folder inside the resource, "" at the top
  std::int64_t Size = 0;
  std::optional<Time> Ctime;
  std::optional<Request> Req;

  static constexpr auto JsonFields() {
    using json::Field;
    return std::tuple{Field("name", &FileInfo::Name), Field("path", &FileInfo::Path),
                      Field("size", &FileInfo::Size), Field("ctime", &FileInfo::Ctime),
                      Field("req", &FileInfo::Req)};
  }
};

struct Resource {
  std::string Name;  // folder name of a multi-file resource; "" for one file
  std::int64_t Size = 0;
  bool Range = false;
  json::List<FileInfo> Files;
  std::string Hash;

  // Checks name, then files, then each file's name.
  [[nodiscard]] norvane::Status Validate() const;
  // Size becomes the sum of the selected files (all when none is selected);
  // numbers that are no file's are ignored.
  void CalcSize(const std::vector<int>& selectFiles);

  static constexpr auto JsonFields() {
    using json::Field;
    return std::tuple{Field("name", &Resource::Name), Field("size", &Resource::Size),
                      Field("range", &Resource::Range), Field("files", &Resource::Files),
                      Field("hash", &Resource::Hash)};
  }
};

}  // namespace norvane::base
