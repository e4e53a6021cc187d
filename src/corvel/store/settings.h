// Settings: reading and writing one setting of the settings database.
//
// Reading takes the row with the lowest id for the key; writing updates that
// row or inserts one when there is none. The four credential keys are sealed
// by the Protector on write and opened on read; plain values written by
// earlier versions are read unchanged and sealed at their next write.
// Thread-safe (the Database and Protector lock internally). Writing is a
// read followed by an insert or update, not one atomic step.
#pragma once

#include <string>
#include <string_view>

#include "corvel/model/kv.h"
#include "corvel/store/database.h"
#include "corvel/store/protector.h"

namespace corvel::store {

// Setting keys.
inline constexpr std::string_view kDownloadPath = "download_path";
inline constexpr std::string_view kToken = "token";
inline constexpr std::string_view kQuarkCookie = "quark_cookie";
inline constexpr std::string_view kUcCookie = "uc_cookie";
inline constexpr std::string_view kOneTwoThreeToken = "one_two_three_token";

bool IsCredentialKey(std::string_view key);

class Settings {
 public:
  Settings(Database& db, Protector& protector) : db_(db), protector_(protector) {}

  // The row for key with its plain value; ErrorKind::kNotFound when absent.
  [[nodiscard]] norvane::Result<model::KV> Read(std::string_view key);
  [[nodiscard]] norvane::Status Write(std::string_view key, std::string_view value);

 private:
  Database& db_;
  Protector& protector_;
};

}  // namespace corvel::store
