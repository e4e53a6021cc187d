// Value: a script value held by the host, kept alive (protected from the
// collector) until the Value is dropped; an empty Value is "no value". It
// keeps its interpreter's context alive too, so dropping it after the
// engine is closed is safe. Read and pass it on the engine's thread.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <string>

#include "norvane/base/json_codec.h"

namespace norvane::engine {

class Value {
 public:
  Value() = default;
  Value(JSContextRef ctx, JSValueRef v);
  ~Value();
  Value(const Value& other);
  Value& operator=(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(Value&& other) noexcept;

  bool empty() const { return v_ == nullptr; }
  JSValueRef get() const { return v_; }
  JSGlobalContextRef context() const { return ctx_; }

  bool IsUndefined() const;
  bool IsFunction() const;
  // JSON.stringify's view; null for no value, undefined and functions.
  json::Json ToJson() const;
  // String(value); "" for no value.
  std::string ToString() const;

 private:
  void Reset();
  JSGlobalContextRef ctx_ = nullptr;
  JSValueRef v_ = nullptr;
};

}  // namespace norvane::engine
