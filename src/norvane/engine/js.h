// Small helpers over JavaScriptCore's C API shared by the script engine:
// owned strings, text conversion without losing NUL bytes or surrogates,
// property access, errors, host functions and JSON conversion.
//
// Every function must be called on the thread that drives the context (the
// engine's loop thread); none keeps state of its own.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "norvane/base/error.h"
#include "norvane/base/json_codec.h"

namespace norvane::engine {

// An owned JSStringRef.
class JsString {
 public:
  explicit JsString(std::string_view utf8);
  explicit JsString(JSStringRef adopted) : s_(adopted) {}
  ~JsString() {
    if (s_) JSStringRelease(s_);
  }
  JsString(const JsString&) = delete;
  JsString& operator=(const JsString&) = delete;
  operator JSStringRef() const { return s_; }
  std::string Utf8() const;

 private:
  JSStringRef s_;
};

// UTF-8 (invalid bytes become U+FFFD) to UTF-16 and back (lone surrogates
// become U+FFFD).
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

JSValueRef MakeString(JSContextRef ctx, std::string_view utf8);
// String(value) as the interpreter makes it; "" when that throws.
std::string ValueText(JSContextRef ctx, JSValueRef value);
// The property, or undefined when reading it throws.
JSValueRef GetProperty(JSContextRef ctx, JSObjectRef object, std::string_view name);
void SetProperty(JSContextRef ctx, JSObjectRef object, std::string_view name, JSValueRef value,
                 JSPropertyAttributes attributes = kJSPropertyAttributeNone);
JSObjectRef GlobalObject(JSContextRef ctx);
// value as an object, or null when it is a primitive.
JSObjectRef AsObject(JSContextRef ctx, JSValueRef value);
bool IsFunction(JSContextRef ctx, JSValueRef value);
// True when value is an instance of the global constructor of that name.
bool IsInstanceOf(JSContextRef ctx, JSValueRef value, std::string_view global_constructor);

// A new error of the global constructor type ("Error", "TypeError", …),
// for throwing from host code.
JSObjectRef MakeError(JSContextRef ctx, std::string_view type, std::string_view message);

// The text of a thrown or rejected value: for an object with a "stack", its
// String() followed by the stack frames; otherwise its String().
std::string ThrownText(JSContextRef ctx, JSValueRef value);

// A host value from a script value: JSON.stringify's view of it
// (undefined, functions and symbols become null).
json::Json ToJson(JSContextRef ctx, JSValueRef value);
JSValueRef FromJson(JSContextRef ctx, const json::Json& value);

// One call of a host function: its arguments, `this`, and the slot for an
// exception to throw back into the script.
struct Call {
  JSContextRef ctx;
  JSObjectRef self;
  std::span<const JSValueRef> args;
  JSValueRef* exception;

  JSValueRef Arg(std::size_t i) const {
    return i < args.size() ? args[i] : JSValueMakeUndefined(ctx);
  }
  bool Has(std::size_t i) const { return i < args.size() && !JSValueIsUndefined(ctx, args[i]); }
  std::string Text(std::size_t i) const { return ValueText(ctx, Arg(i)); }
  // Throws a new error of the type; answers undefined for the return.
  JSValueRef Throw(std::string_view type, std::string_view message) const;
  JSValueRef Undefined() const { return JSValueMakeUndefined(ctx); }
};

using HostFunction = std::function<JSValueRef(Call&)>;

// A script function that runs fn; it has Function.prototype, so call, apply
// and bind work. fn is freed with the function object.
JSObjectRef MakeFunction(JSContextRef ctx, HostFunction fn);

}  // namespace norvane::engine
