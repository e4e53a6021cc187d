/*
 * Pairs each held script value with a retained global context, so that the context is still there
 * when the value is unprotected. Copies take their own retain and protect, while moves hand over
 * the existing ones and empty the source. An empty Value has both pointers null, which Reset and
 * the queries accept.
 */
#include "norvane/engine/value.h"

#include "norvane/engine/js.h"

namespace norvane::engine {

Value::Value(JSContextRef ctx, JSValueRef v) {
  if (!ctx || !v) return;
  ctx_ = JSGlobalContextRetain(JSContextGetGlobalContext(ctx));
  v_ = v;
  JSValueProtect(ctx_, v_);
}

Value::~Value() { Reset(); }

void Value::Reset() {
  // Unprotecting needs a live context, so it comes before the release, which may drop the last
  // reference.
  if (v_) JSValueUnprotect(ctx_, v_);
  if (ctx_) JSGlobalContextRelease(ctx_);
  ctx_ = nullptr;
  v_ = nullptr;
}

Value::Value(const Value& other) : Value(other.ctx_, other.v_) {}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Value::Value(Value&& other) noexcept : ctx_(other.ctx_), v_(other.v_) {
  other.ctx_ = nullptr;
  other.v_ = nullptr;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    Reset();
    ctx_ = other.ctx_;
    v_ = other.v_;
    other.ctx_ = nullptr;
    other.v_ = nullptr;
  }
  return *this;
}

bool Value::IsUndefined() const { return !v_ || JSValueIsUndefined(ctx_, v_); }
bool Value::IsFunction() const { return v_ && engine::IsFunction(ctx_, v_); }
json::Json Value::ToJson() const { return v_ ? engine::ToJson(ctx_, v_) : json::Json(nullptr); }
std::string Value::ToString() const { return v_ ? ValueText(ctx_, v_) : std::string(); }

}  // namespace norvane::engine
