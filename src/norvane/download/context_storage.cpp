/*
 * Keeps one extension's texts as a single JSON object in the store. Read turns the entry into a
 * map and Write replaces it whole, so Set and Remove are a read, a change and a write under the
 * identity's lock. Without a store, reads are empty and writes do nothing.
 */
#include "norvane/download/context_storage.h"

namespace norvane::download {

std::shared_ptr<std::mutex> StorageLocks::For(const std::string& identity) {
  std::lock_guard lock(mu_);
  // operator[] adds a null slot for a new identity; later calls get the same mutex, which the
  // caller locks after mu_ is released.
  auto& slot = locks_[identity];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

std::map<std::string, std::string> ContextStorage::Read() const {
  std::map<std::string, std::string> out;
  if (!store_) return out;
  auto got = store_->Get(storage::kBucketExtensionStorage, identity_);
  if (!got || !*got || !(*got)->is_object()) return out;
  for (const auto& [key, value] : (*got)->items()) {
    if (value.is_string()) out.emplace(key, value.get<std::string>());
  }
  return out;
}

void ContextStorage::Write(const std::map<std::string, std::string>& data) {
  if (!store_) return;
  json::Json object = json::Json::object();
  for (const auto& [key, value] : data) object[key] = value;
  (void)store_->Put(storage::kBucketExtensionStorage, identity_, object);
}

std::optional<std::string> ContextStorage::Get(const std::string& key) const {
  auto data = Read();
  const auto it = data.find(key);
  if (it == data.end()) return std::nullopt;
  return it->second;
}

void ContextStorage::Set(const std::string& key, const std::string& value) {
  std::lock_guard lock(*lock_);
  auto data = Read();
  data[key] = value;
  Write(data);
}

void ContextStorage::Remove(const std::string& key) {
  std::lock_guard lock(*lock_);
  auto data = Read();
  // An absent key changes nothing, so the store is not written.
  if (data.erase(key) == 0) return;
  Write(data);
}

std::vector<std::string> ContextStorage::Keys() const {
  std::vector<std::string> keys;
  // Keys come out in the map's sorted order, not in the order they were set.
  for (const auto& [key, value] : Read()) keys.push_back(key);
  return keys;
}

void ContextStorage::Clear() {
  std::lock_guard lock(*lock_);
  if (store_) (void)store_->Delete(storage::kBucketExtensionStorage, identity_);
}

}  // namespace norvane::download
