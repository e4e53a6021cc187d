/*
 * Keeps buckets of parsed JSON in ordered maps inside one table that all MemStorage objects reach
 * through Shared(), so the objects hold no state of their own. Lookups and walks lock the table
 * shared, changes lock it exclusively, and each holds the lock until it returns. Setup has to come
 * before the first write: without the bucket a write is dropped and a read finds nothing, both
 * with success.
 */
#include "norvane/storage/mem_storage.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace norvane::storage {
namespace {

using Bucket = std::map<std::string, json::Json, std::less<>>;

struct Table {
  std::shared_mutex mu;  // guards buckets
  std::map<std::string, Bucket, std::less<>> buckets;
};

Table& Shared() {
  static Table* table = new Table;  // lives as long as the process
  return *table;
}

}  // namespace

Status MemStorage::Setup(const std::vector<std::string>& buckets) {
  Table& t = Shared();
  std::unique_lock lock(t.mu);
  // try_emplace leaves a bucket that is already there as it is, so a repeated Setup loses no
  // entries.
  for (const auto& b : buckets) t.buckets.try_emplace(b);
  return Ok();
}

Status MemStorage::Put(std::string_view bucket, std::string_view key, const json::Json& value) {
  Table& t = Shared();
  std::unique_lock lock(t.mu);
  if (auto b = t.buckets.find(bucket); b != t.buckets.end())
    b->second.insert_or_assign(std::string(key), value);
  return Ok();
}

Result<std::optional<json::Json>> MemStorage::Get(std::string_view bucket, std::string_view key) {
  Table& t = Shared();
  std::shared_lock lock(t.mu);
  const auto b = t.buckets.find(bucket);
  if (b == t.buckets.end()) return std::optional<json::Json>();
  const auto e = b->second.find(key);
  if (e == b->second.end()) return std::optional<json::Json>();
  return std::optional<json::Json>(e->second);
}

// Values are kept as parsed JSON: none is ever unreadable.
Status MemStorage::Visit(std::string_view bucket, const Visitor& visit, const Unreadable&) {
  Table& t = Shared();
  std::shared_lock lock(t.mu);
  if (const auto b = t.buckets.find(bucket); b != t.buckets.end()) {
    // The shared lock is held while visit runs, so visit must not call back into a MemStorage: a
    // write would wait for a lock its own thread holds.
    for (const auto& [k, v] : b->second) {
      if (auto st = visit(k, v); !st) return st;
    }
  }
  return Ok();
}

Result<std::optional<json::Json>> MemStorage::Pop(std::string_view bucket, std::string_view key) {
  Table& t = Shared();
  std::unique_lock lock(t.mu);
  const auto b = t.buckets.find(bucket);
  if (b == t.buckets.end()) return std::optional<json::Json>();
  const auto e = b->second.find(key);
  if (e == b->second.end()) return std::optional<json::Json>();
  // The value is moved out first because erase destroys it. Both steps run under the exclusive
  // lock, so two callers cannot pop the same entry.
  std::optional<json::Json> out(std::move(e->second));
  b->second.erase(e);
  return out;
}

Status MemStorage::Delete(std::string_view bucket, std::string_view key) {
  Table& t = Shared();
  std::unique_lock lock(t.mu);
  if (auto b = t.buckets.find(bucket); b != t.buckets.end()) {
    if (auto e = b->second.find(key); e != b->second.end()) b->second.erase(e);
  }
  return Ok();
}

Status MemStorage::Clear() {
  Table& t = Shared();
  std::unique_lock lock(t.mu);
  t.buckets.clear();
  return Ok();
}

}  // namespace norvane::storage
