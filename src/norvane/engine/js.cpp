/*
 * Bridges C++ and script values: text conversion, property access, errors, JSON and callable host
 * functions. Text passes through the two UTF converters, which replace malformed input with U+FFFD
 * and never fail. Most helpers swallow script exceptions and answer an empty, null or undefined
 * value; a host function raises one on purpose through Call::Throw. MakeFunction stores a C++
 * callable in a script object, CallHostFunction runs it, and the finalizer frees it.
 */
#include "norvane/engine/js.h"

#include <memory>
#include <vector>

namespace norvane::engine {

JsString::JsString(std::string_view utf8) {
  // Passing a length with UTF-16 data keeps embedded NUL characters, which a NUL-terminated string
  // would cut off.
  const std::u16string u = Utf8ToUtf16(utf8);
  s_ = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(u.data()), u.size());
}

std::string JsString::Utf8() const {
  if (!s_) return {};
  const auto* p = reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(s_));
  return Utf16ToUtf8(std::u16string_view(p, JSStringGetLength(s_)));
}

std::u16string Utf8ToUtf16(std::string_view in) {
  std::u16string out;
  // Enough for any input: no sequence yields more units than it has bytes.
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    char32_t cp = 0;
    std::size_t len = 0;
    char32_t min = 0;
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, len = 2, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, len = 3, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07, len = 4, min = 0x10000;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // k counts the bytes accepted so far and stops at the first that is not a continuation. For E2
    // 82 41 it stops at 2, so one U+FFFD replaces E2 82 and the 41 is decoded next as `A`.
    std::size_t k = 1;
    for (; k < len && i + k < n && (s[i + k] & 0xC0) == 0x80; ++k)
      cp = (cp << 6) | (s[i + k] & 0x3F);
    // The min test refuses overlong forms: C0 80 decodes to 0, below 0x80.
    if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      i += k;  // the maximal invalid prefix is replaced once
      continue;
    }
    i += len;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into 0x3D and 0x200 and gives the pair D83D DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A surrogate without its partner has no valid UTF-8 form.
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // U+20AC takes this branch and becomes E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

JSValueRef MakeString(JSContextRef ctx, std::string_view utf8) {
  JsString s(utf8);
  return JSValueMakeString(ctx, s);
}

// Converting an object can run its script toString. If that throws, the exception is dropped and
// the text is empty.
std::string ValueText(JSContextRef ctx, JSValueRef value) {
  if (!value) return {};
  JSValueRef exc = nullptr;
  JSStringRef s = JSValueToStringCopy(ctx, value, &exc);
  if (!s) return {};
  return JsString(s).Utf8();
}

JSValueRef GetProperty(JSContextRef ctx, JSObjectRef object, std::string_view name) {
  JsString n(name);
  JSValueRef exc = nullptr;
  JSValueRef v = JSObjectGetProperty(ctx, object, n, &exc);
  return (exc || !v) ? JSValueMakeUndefined(ctx) : v;
}

void SetProperty(JSContextRef ctx, JSObjectRef object, std::string_view name, JSValueRef value,
                 JSPropertyAttributes attributes) {
  JsString n(name);
  JSObjectSetProperty(ctx, object, n, value, attributes, nullptr);
}

JSObjectRef GlobalObject(JSContextRef ctx) { return JSContextGetGlobalObject(ctx); }

JSObjectRef AsObject(JSContextRef ctx, JSValueRef value) {
  // Checked first because JSValueToObject would box a primitive, turning a string into a String
  // object.
  if (!value || !JSValueIsObject(ctx, value)) return nullptr;
  return JSValueToObject(ctx, value, nullptr);
}

bool IsFunction(JSContextRef ctx, JSValueRef value) {
  JSObjectRef o = AsObject(ctx, value);
  return o && JSObjectIsFunction(ctx, o);
}

bool IsInstanceOf(JSContextRef ctx, JSValueRef value, std::string_view global_constructor) {
  // Looked up on each call, so a script that replaces the global changes the answer.
  JSObjectRef ctor = AsObject(ctx, GetProperty(ctx, GlobalObject(ctx), global_constructor));
  if (!ctor || !value) return false;
  return JSValueIsInstanceOfConstructor(ctx, value, ctor, nullptr);
}

JSObjectRef MakeError(JSContextRef ctx, std::string_view type, std::string_view message) {
  JSValueRef arg = MakeString(ctx, message);
  JSObjectRef ctor = AsObject(ctx, GetProperty(ctx, GlobalObject(ctx), type));
  if (ctor && JSObjectIsConstructor(ctx, ctor)) {
    JSValueRef exc = nullptr;
    JSObjectRef e = JSObjectCallAsConstructor(ctx, ctor, 1, &arg, &exc);
    if (e && !exc) return e;
  }
  // Reached when the named constructor is missing or throws; the message survives in a plain
  // Error.
  return JSObjectMakeError(ctx, 1, &arg, nullptr);
}

std::string ThrownText(JSContextRef ctx, JSValueRef value) {
  std::string text = ValueText(ctx, value);
  if (JSObjectRef o = AsObject(ctx, value)) {
    JSValueRef stack = GetProperty(ctx, o, "stack");
    if (JSValueIsString(ctx, stack)) {
      const std::string frames = ValueText(ctx, stack);
      if (!frames.empty()) text += "\n" + frames;
    }
  }
  return text;
}

json::Json ToJson(JSContextRef ctx, JSValueRef value) {
  if (!value || JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value)) return nullptr;
  if (JSValueIsBoolean(ctx, value)) return JSValueToBoolean(ctx, value);
  if (JSValueIsString(ctx, value)) return ValueText(ctx, value);
  if (JSValueIsNumber(ctx, value)) return json::EncodeDouble(JSValueToNumber(ctx, value, nullptr));
  JSValueRef exc = nullptr;
  // Objects and arrays go through JSON text, which can run a script's toJSON. A cycle throws and a
  // function has no JSON form, so both end as null.
  JSStringRef s = JSValueCreateJSONString(ctx, value, 0, &exc);
  if (!s) return nullptr;
  const std::string text = JsString(s).Utf8();
  json::Json j = json::Json::parse(text, nullptr, false);
  return j.is_discarded() ? json::Json(nullptr) : j;
}

JSValueRef FromJson(JSContextRef ctx, const json::Json& value) {
  if (value.is_null()) return JSValueMakeNull(ctx);
  if (value.is_boolean()) return JSValueMakeBoolean(ctx, value.get<bool>());
  // Script numbers are doubles, so integers beyond 2^53 may be rounded: 9007199254740993 arrives
  // as 9007199254740992.
  if (value.is_number()) return JSValueMakeNumber(ctx, value.get<double>());
  if (value.is_string()) return MakeString(ctx, value.get_ref<const std::string&>());
  JsString s(value.dump());
  JSValueRef v = JSValueMakeFromJSONString(ctx, s);
  return v ? v : JSValueMakeNull(ctx);
}

// Returns undefined so a host function can write `return c.Throw(...)`; the interpreter acts on
// the stored exception.
JSValueRef Call::Throw(std::string_view type, std::string_view message) const {
  *exception = MakeError(ctx, type, message);
  return JSValueMakeUndefined(ctx);
}

namespace {

JSValueRef CallHostFunction(JSContextRef ctx, JSObjectRef function, JSObjectRef self, size_t argc,
                            const JSValueRef argv[], JSValueRef* exception) {
  auto* fn = static_cast<HostFunction*>(JSObjectGetPrivate(function));
  if (!fn) return JSValueMakeUndefined(ctx);
  // The span borrows the interpreter's argument array and must not be kept after the call.
  Call call{ctx, self, std::span<const JSValueRef>(argv, argc), exception};
  JSValueRef r = (*fn)(call);
  return r ? r : JSValueMakeUndefined(ctx);
}

void FinalizeHostFunction(JSObjectRef function) {
  delete static_cast<HostFunction*>(JSObjectGetPrivate(function));
}

JSClassRef FunctionClass() {
  static const JSClassRef cls = [] {
    JSClassDefinition def{};  // every field zero, as the library's empty definition
    def.className = "Function";
    def.callAsFunction = CallHostFunction;
    def.finalize = FinalizeHostFunction;
    return JSClassCreate(&def);
  }();
  return cls;
}

}  // namespace

JSObjectRef MakeFunction(JSContextRef ctx, HostFunction fn) {
  JSObjectRef f = JSObjectMake(ctx, FunctionClass(), new HostFunction(std::move(fn)));
  JSObjectRef function_ctor = AsObject(ctx, GetProperty(ctx, GlobalObject(ctx), "Function"));
  // Without this the object would lack `call`, `apply` and `bind`, which live on
  // Function.prototype.
  if (function_ctor) JSObjectSetPrototype(ctx, f, GetProperty(ctx, function_ctor, "prototype"));
  return f;
}

}  // namespace norvane::engine
