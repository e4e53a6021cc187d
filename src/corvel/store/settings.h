// Settings: reading and writing one setting of the settings database.
//
// Reading takes the row with the lowest id for the key; writing updates that
// row or inserts one when there is none. The four credential keys are sealed
// by the Protector on write and opened on read; plain values written by
// earlier versions are read unchanged and sealed at their next write. A
// credential whose seal does not open under this user's key (sealed in
// another home folder, or before the key file was replaced or lost) reads
// as absent, so logging in again replaces it instead of failing for good.
// Thread-safe (the Database and Protector lock internally; mu_ guards the
// record of unreadable credentials already logged). Writing is a read
// followed by an insert or update, not one atomic step.
#pragma once

#include <map>
#include <mutex>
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
// The outcomes of checksum checks (a JSON object by task ID).
inline constexpr std::string_view kVerifyResults = "verify_results";

bool IsCredentialKey(std::string_view key);

class Settings {
 public:
  Settings(Database& db, Protector& protector) : db_(db), protector_(protector) {}

  // The row for key with its plain value; ErrorKind::kNotFound when absent
  // or when a credential cannot be opened with this user's key.
  [[nodiscard]] norvane::Result<model::KV> Read(std::string_view key);
  [[nodiscard]] norvane::Status Write(std::string_view key, std::string_view value);

 private:
  // Logs an unreadable credential once per stored value (the page polls
  // some of them every second), naming the key but never the value.
  void ReportUnreadable(std::string_view key, const std::string& stored,
                        const norvane::Error& error);

  Database& db_;
  Protector& protector_;
  std::mutex mu_;
  std::map<std::string, std::string, std::less<>> reported_;  // key -> stored text; guarded by mu_
};

}  // namespace corvel::store
