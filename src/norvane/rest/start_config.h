// StartConfig: how the facade builds the one engine of the process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "norvane/util/protector.h"

namespace norvane::rest {

inline constexpr std::string_view kStorageBolt = "bolt";

struct StartConfig {
  std::int64_t RefreshInterval = 0;  // milliseconds; 0 → 350
  std::string Storage;               // "bolt": the store file; else in memory; "" → "bolt"
  std::string StorageDir;            // "" → "./"
  bool ProductionMode = false;
  // Seals the stored tasks, which can carry the user's cookies; none keeps
  // them as plain JSON.
  std::shared_ptr<util::Protector> Protector;

  StartConfig& Init() {
    if (RefreshInterval == 0) RefreshInterval = 350;
    if (Storage.empty()) Storage = std::string(kStorageBolt);
    if (StorageDir.empty()) StorageDir = "./";
    return *this;
  }
};

}  // namespace norvane::rest
