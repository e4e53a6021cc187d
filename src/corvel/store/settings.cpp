#include "corvel/store/settings.h"

namespace corvel::store {

bool IsCredentialKey(std::string_view key) {
  return key == kToken || key == kQuarkCookie || key == kUcCookie || key == kOneTwoThreeToken;
}

norvane::Result<model::KV> Settings::Read(std::string_view key) {
  auto row = db_.FirstKV(key);
  if (!row || !IsCredentialKey(key)) return row;
  auto plain = protector_.Unprotect(row->Value);
  if (!plain) return std::unexpected(plain.error());
  row->Value = std::move(*plain);
  return row;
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
