// BoltStorage: the task store as one file, "norvane.db" in the storage
// folder, over LMDB: one named database per bucket, keys in byte order, each
// operation one transaction (durable when it returns). Values are the UTF-8
// JSON text of the records; values of buckets "task" and "config" can carry
// the user's cookies and proxy password and are sealed with the Protector
// when one is given (unsealed JSON from earlier versions is still read).
//
// One process at a time: an exclusive flock on the file makes a second
// process fail at once. A full map is grown and the write retried.
// Thread-safe. env_mu_ is held shared by every transaction and alone to grow
// the map or close; dbi_mu_ guards dbis_ (taken after env_mu_, never before).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "norvane/storage/storage.h"
#include "norvane/util/protector.h"

typedef struct MDB_env MDB_env;

namespace norvane::storage {

inline constexpr std::string_view kStoreFileName = "norvane.db";

class BoltStorage : public Storage {
 public:
  struct Options {
    std::shared_ptr<util::Protector> protector;  // seals "task" and "config" values when set
    std::size_t initial_map_size = std::size_t{64} << 20;
  };

  // Creates the folder (0755) and opens or creates its store file (0600).
  [[nodiscard]] static Result<std::unique_ptr<BoltStorage>> Open(const std::string& dir,
                                                                 Options options);
  ~BoltStorage() override;
  BoltStorage(const BoltStorage&) = delete;
  BoltStorage& operator=(const BoltStorage&) = delete;

  const std::string& path() const { return path_; }

  Status Setup(const std::vector<std::string>& buckets) override;
  Status Put(std::string_view bucket, std::string_view key, const json::Json& value) override;
  Result<std::optional<json::Json>> Get(std::string_view bucket, std::string_view key) override;
  // Values are unsealed and parsed inside the read transaction, one at a time.
  using Storage::Visit;
  Status Visit(std::string_view bucket, const Visitor& visit,
               const Unreadable& unreadable) override;
  Result<std::optional<json::Json>> Pop(std::string_view bucket, std::string_view key) override;
  Status Delete(std::string_view bucket, std::string_view key) override;
  Status Close() override;
  Status Clear() override;

 private:
  BoltStorage(std::string path, int lock_fd, MDB_env* env, Options options);
  Result<unsigned> Bucket(std::string_view name);
  Result<std::string> Seal(std::string_view bucket, std::string text);
  Result<json::Json> Unseal(std::string_view bucket, std::string_view bytes);
  // Runs a write transaction, growing the map and retrying when it is full.
  Status Write(const std::function<int(void* txn)>& body);
  Status Grow();

  const std::string path_;
  const Options options_;
  std::shared_mutex env_mu_;  // guards env_ (see the class comment)
  MDB_env* env_;
  int lock_fd_;
  std::mutex dbi_mu_;
  std::map<std::string, unsigned, std::less<>> dbis_;
};

}  // namespace norvane::storage
