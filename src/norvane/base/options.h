// Options and Status: how to download, and the state of a task.
#pragma once

#include <string>
#include <string_view>

#include "norvane/base/extra.h"
#include "norvane/base/json_codec.h"

namespace norvane::base {

using Status = std::string;
inline constexpr std::string_view kStatusReady = "ready";
inline constexpr std::string_view kStatusRunning = "running";
inline constexpr std::string_view kStatusPause = "pause";
inline constexpr std::string_view kStatusWait = "wait";
inline constexpr std::string_view kStatusError = "error";
inline constexpr std::string_view kStatusDone = "done";

struct Options {
  std::string Name;  // replaces the resolved name on disk when set
  std::string Path;  // target folder; "" means the engine's default
  json::List<int> SelectFiles;
  norvane::Extra Extra;

  // Selects every file (0 … count-1) when nothing is selected.
  void InitSelectFiles(int count);
  // A deep copy through JSON: extras come back JSON-shaped.
  Options Clone() const;

  static constexpr auto JsonFields() {
    using json::Field;
    return std::tuple{Field("name", &Options::Name), Field("path", &Options::Path),
                      Field("selectFiles", &Options::SelectFiles), Field("extra", &Options::Extra)};
  }
};

template <class T>
[[nodiscard]] norvane::Status ParseOptsExtra(Options& opts) {
  return ParseExtra<T>(opts.Extra);
}

// The engine's version text.
inline constexpr const char* kVersion = "dev";

}  // namespace norvane::base
