// The labels a drive puts on the tasks it creates, so that an expired link
// can be asked for again: "drive" names the drive, "drive.<name>" hold what
// that drive needs to ask for the same file (ids, share ids, per-file
// tokens, the checksum it listed). Never a credential: cookies and account
// tokens are read from the settings when the link is renewed. Plain
// functions over the request's label map; no state.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "norvane/base/json_codec.h"

namespace corvel::service::labels {

inline constexpr std::string_view kDrive = "drive";
inline constexpr std::string_view kQuark = "quark";
inline constexpr std::string_view kUc = "uc";
inline constexpr std::string_view kPan123 = "pan123";
inline constexpr std::string_view kBaidu = "baidu";

// The page's texts for a renewal that cannot go on.
inline constexpr const char* kFileChanged = "文件已变化";
inline constexpr const char* kNoSource = "任务缺少网盘来源信息，无法重新获取链接";

// Adds the drive's labels to whatever labels are already set; empty values
// are left out.
inline void SetDrive(norvane::json::Dict<std::string>& labels, std::string_view drive,
                     std::initializer_list<std::pair<const char*, std::string>> values) {
  labels[std::string(kDrive)] = std::string(drive);
  for (const auto& [key, value] : values) {
    if (!value.empty()) labels[key] = value;
  }
}

// The label's value, "" when absent.
inline std::string Get(const norvane::json::Dict<std::string>& labels, std::string_view key) {
  const auto it = labels.find(std::string(key));
  return it == labels.end() ? std::string() : it->second;
}

}  // namespace corvel::service::labels
