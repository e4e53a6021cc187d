#include "corvel/store/settings.h"

#include "corvel/log/logger.h"

namespace corvel::store {

bool IsCredentialKey(std::string_view key) {
  return key == kToken || key == kQuarkCookie || key == kUcCookie || key == kOneTwoThreeToken;
}

norvane::Result<model::KV> Settings::Read(std::string_view key) {
  auto row = db_.FirstKV(key);
  if (!row || !IsCredentialKey(key)) return row;
  auto plain = protector_.Unprotect(row->Value);
  if (!plain) {
    // A key file that cannot be read, made or is damaged (the Protector's
    // kIo failures) is this machine's trouble and stays an error: a new
    // login could not be sealed either.
    if (plain.error().Is(norvane::ErrorKind::kIo)) return std::unexpected(plain.error());
    // A seal that does not open is a credential this user no longer has.
    ReportUnreadable(key, row->Value, plain.error());
    return norvane::Fail(std::string(kRecordNotFound), norvane::ErrorKind::kNotFound);
  }
  row->Value = std::move(*plain);
  return row;
}

void Settings::ReportUnreadable(std::string_view key, const std::string& stored,
                                const norvane::Error& error) {
  {
    std::lock_guard lock(mu_);
    const auto it = reported_.find(key);
    if (it != reported_.end() && it->second == stored) return;
    reported_.insert_or_assign(std::string(key), stored);
  }
  log::Warn(
      "stored credential cannot be opened with this user's key; read as absent until the next "
      "login",
      {{"key", std::string(key)}, {"errors", error.message}});
}

norvane::Status Settings::Write(std::string_view key, std::string_view value) {
  auto row = db_.FirstKV(key);
  model::KV kv;
  if (row) {
    kv = std::move(*row);
  } else if (row.error().Is(norvane::ErrorKind::kNotFound)) {
    kv.Key = std::string(key);
  } else {
    return std::unexpected(row.error());
  }
  if (IsCredentialKey(key)) {
    auto sealed = protector_.Protect(value);
    if (!sealed) return std::unexpected(sealed.error());
    kv.Value = std::move(*sealed);
  } else {
    kv.Value = std::string(value);
  }
  return db_.SaveKV(kv);
}

}  // namespace corvel::store
