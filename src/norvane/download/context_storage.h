// ContextStorage: one extension's key-value data as its scripts see it
// (`kestrel.storage`): a JSON object of texts stored whole under the
// extension's identity in bucket "extension_storage".
//
// Threads: any. Every call reads the entry afresh; the calls that rewrite it
// (Set, Remove, Clear) hold the identity's lock from StorageLocks, so two
// scripts of one extension running at once never lose each other's
// updates. Store failures are not reported: a failed read is an empty
// object, a failed write leaves the entry as it was.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "norvane/storage/storage.h"

namespace norvane::download {

// One mutex per extension identity, made on first use and kept (there are
// as many as installed extensions). mu_ guards the map only.
class StorageLocks {
 public:
  std::shared_ptr<std::mutex> For(const std::string& identity);

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<std::mutex>> locks_;
};

class ContextStorage {
 public:
  ContextStorage(std::shared_ptr<storage::Storage> store, std::string identity,
                 std::shared_ptr<std::mutex> lock)
      : store_(std::move(store)), identity_(std::move(identity)), lock_(std::move(lock)) {}

  std::optional<std::string> Get(const std::string& key) const;
  void Set(const std::string& key, const std::string& value);
  void Remove(const std::string& key);
  std::vector<std::string> Keys() const;
  void Clear();

 private:
  // The stored object; members that are no text are skipped.
  std::map<std::string, std::string> Read() const;
  void Write(const std::map<std::string, std::string>& data);

  std::shared_ptr<storage::Storage> store_;
  std::string identity_;
  std::shared_ptr<std::mutex> lock_;
};

}  // namespace norvane::download
