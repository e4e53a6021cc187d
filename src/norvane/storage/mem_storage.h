// MemStorage: the store kept in memory for the life of the process. Every
// instance sees the same process-wide table of bucket → key → value. A
// reader-writer lock guards that table: reads share it, changes hold it
// alone. Puts into a bucket that Setup did not create are ignored.
#pragma once

#include "norvane/storage/storage.h"

namespace norvane::storage {

class MemStorage : public Storage {
 public:
  Status Setup(const std::vector<std::string>& buckets) override;
  Status Put(std::string_view bucket, std::string_view key, const json::Json& value) override;
  Result<std::optional<json::Json>> Get(std::string_view bucket, std::string_view key) override;
  using Storage::Visit;
  Status Visit(std::string_view bucket, const Visitor& visit,
               const Unreadable& unreadable) override;
  Result<std::optional<json::Json>> Pop(std::string_view bucket, std::string_view key) override;
  Status Delete(std::string_view bucket, std::string_view key) override;
  Status Close() override { return Ok(); }
  // Drops every bucket until the next Setup.
  Status Clear() override;
};

}  // namespace norvane::storage
