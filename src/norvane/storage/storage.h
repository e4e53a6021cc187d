// Storage: the engine's persistent state as named buckets of key → record.
// Records travel as JSON values; the typed helpers below encode and decode
// them with the records' codec. Implementations are safe from any thread and
// make every operation atomic with respect to the others.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvane/base/json_codec.h"

namespace norvane::storage {

// The buckets the engine uses.
inline constexpr std::string_view kBucketTask = "task";
inline constexpr std::string_view kBucketSave = "save";
inline constexpr std::string_view kBucketConfig = "config";
inline constexpr std::string_view kBucketExtension = "extension";
inline constexpr std::string_view kBucketExtensionStorage = "extension_storage";

class Storage {
 public:
  virtual ~Storage() = default;

  // Makes sure every named bucket exists; existing ones keep their entries.
  [[nodiscard]] virtual Status Setup(const std::vector<std::string>& buckets) = 0;
  // Creates or replaces one entry.
  [[nodiscard]] virtual Status Put(std::string_view bucket, std::string_view key,
                                   const json::Json& value) = 0;
  [[nodiscard]] virtual Result<std::optional<json::Json>> Get(std::string_view bucket,
                                                              std::string_view key) = 0;
  // The entry, or none without error when there is none. An entry that is
  // there but cannot be read back (not JSON, or sealed under a key that is
  // gone) is an error of kind kCorrupt; the entry itself stays as it is.
  // Calls visit with every key and value of the bucket in turn (a file store
  // in key byte order); the first error ends the walk and is returned.
  // Values are handed over one at a time, so a long list is never held twice
  // in memory. An entry that cannot be read back goes to unreadable with its
  // key and the walk goes on; without that handler it ends the walk.
  using Visitor = std::function<Status(std::string_view key, const json::Json& value)>;
  using Unreadable = std::function<void(std::string_view key, const Error& err)>;
  [[nodiscard]] virtual Status Visit(std::string_view bucket, const Visitor& visit,
                                     const Unreadable& unreadable) = 0;
  [[nodiscard]] Status Visit(std::string_view bucket, const Visitor& visit) {
    return Visit(bucket, visit, nullptr);
  }
  // Every value of the bucket, in the order Visit gives them.
  [[nodiscard]] Result<std::vector<json::Json>> List(std::string_view bucket,
                                                     const Unreadable& unreadable = nullptr) {
    std::vector<json::Json> out;
    auto st = Visit(
        bucket,
        [&](std::string_view, const json::Json& v) {
          out.push_back(v);
          return Ok();
        },
        unreadable);
    if (!st) return std::unexpected(st.error());
    return out;
  }
  // Reads and removes the entry together; none when there is none.
  [[nodiscard]] virtual Result<std::optional<json::Json>> Pop(std::string_view bucket,
                                                              std::string_view key) = 0;
  // Removes one entry; a missing one is not an error.
  [[nodiscard]] virtual Status Delete(std::string_view bucket, std::string_view key) = 0;
  [[nodiscard]] virtual Status Close() = 0;
  // Removes all data (a file store deletes its file).
  [[nodiscard]] virtual Status Clear() = 0;

  template <class T>
  [[nodiscard]] Status PutRecord(std::string_view bucket, std::string_view key, const T& record) {
    return Put(bucket, key, json::Encode(record));
  }
  // found: true when the entry existed and decoded into target.
  template <class T>
  [[nodiscard]] Result<bool> GetRecord(std::string_view bucket, std::string_view key, T& target) {
    auto v = Get(bucket, key);
    if (!v) return std::unexpected(v.error());
    if (!*v) return false;
    if (auto st = json::Decode(**v, target); !st) return std::unexpected(st.error());
    return true;
  }
  // Appends every value, each as a new record; on a decoding failure the
  // target is left unchanged.
  template <class T>
  [[nodiscard]] Status ListRecords(std::string_view bucket, std::vector<T>& target) {
    std::vector<T> decoded;
    auto st = Visit(bucket, [&](std::string_view, const json::Json& v) {
      T record{};
      if (auto d = json::Decode(v, record); !d) return d;
      decoded.push_back(std::move(record));
      return Ok();
    });
    if (!st) return st;
    for (auto& r : decoded) target.push_back(std::move(r));
    return Ok();
  }
  // A missing entry leaves target untouched; the entry is gone even when it
  // does not decode.
  template <class T>
  [[nodiscard]] Status PopRecord(std::string_view bucket, std::string_view key, T& target) {
    auto v = Pop(bucket, key);
    if (!v) return std::unexpected(v.error());
    if (!*v || (*v)->is_null()) return Ok();
    return json::Decode(**v, target);
  }
};

}  // namespace norvane::storage
