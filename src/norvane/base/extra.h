// Extra: a protocol's own options riding on a request or on options. It is
// absent, a typed record, or JSON-shaped (what comes back from the store or
// any JSON round trip). A protocol turns the JSON-shaped form into its record
// on demand with ParseExtra. Immutable once made; copies share the record.
#pragma once

#include <functional>
#include <memory>
#include <typeindex>
#include <utility>

#include "norvane/base/json_codec.h"

namespace norvane {

class Extra {
 public:
  Extra() = default;  // absent

  template <class T>
  static Extra Of(T record) {
    Extra e;
    auto p = std::make_shared<const T>(std::move(record));
    e.type_ = std::type_index(typeid(T));
    e.encode_ = [p] { return json::Encode(*p); };
    e.record_ = std::move(p);
    return e;
  }
  static Extra FromJsonValue(json::Json value);

  bool IsAbsent() const { return !record_ && json_.is_null(); }
  bool IsJsonShaped() const { return !record_ && !json_.is_null(); }
  // The typed record, when this extra holds one of type T.
  template <class T>
  const T* As() const {
    return record_ && type_ == std::type_index(typeid(T)) ? static_cast<const T*>(record_.get())
                                                          : nullptr;
  }

  json::Json ToJson() const;
  static Status FromJson(const json::Json& j, Extra& out, const json::Path& path);

 private:
  std::shared_ptr<const void> record_;
  std::type_index type_ = std::type_index(typeid(void));
  std::function<json::Json()> encode_;
  json::Json json_;  // the JSON-shaped form; null when absent or typed
};

// Replaces a JSON-shaped extra with the record of type T decoded from it;
// nothing happens when the extra is absent or already a T.
template <class T>
[[nodiscard]] Status ParseExtra(Extra& extra) {
  if (extra.IsAbsent() || extra.As<T>()) return Ok();
  T record{};
  if (auto st = json::Decode(extra.ToJson(), record, json::Path{nullptr, "extra"}); !st) return st;
  extra = Extra::Of(std::move(record));
  return Ok();
}

}  // namespace norvane
