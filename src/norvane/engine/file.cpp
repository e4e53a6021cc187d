/*
 * Passes script calls on a byte source through to native code and hands the bytes back as typed
 * arrays. One function-local static type, built on first use, serves each interpreter; Install
 * then sets a constructor on the given context's global object. Failures of the source reach the
 * script as thrown errors.
 */
#include "norvane/engine/file.h"

#include <algorithm>
#include <vector>

namespace norvane::engine {

Result<std::size_t> File::Read(char* buf, std::size_t n) {
  if (!source_) return std::size_t{0};
  return source_->Read(buf, n);
}

Status File::Close() {
  if (!source_) return Ok();
  return source_->Close();
}

const HostType& File::HostTypeOf() {
  static const HostType type = [] {
    HostType t("File");
    t.Field("name", [](HostObject& o, JSContextRef ctx, JSObjectRef) {
      return MakeString(ctx, static_cast<File&>(o).Name);
    });
    t.Field("size", [](HostObject& o, JSContextRef ctx, JSObjectRef) {
      return JSValueMakeNumber(ctx, static_cast<double>(static_cast<File&>(o).Size));
    });
    // read(n): a Uint8Array of up to n bytes (64 KiB by default), null at end.
    t.Fn("Read", [](HostObject& o, Call& c) -> JSValueRef {
      double want = c.Has(0) ? JSValueToNumber(c.ctx, c.Arg(0), nullptr) : 65536;
      // Written as a negated test so that NaN also becomes 1. The buffer is therefore never empty,
      // and a result of 0 can only mean end of data.
      if (!(want >= 1)) want = 1;
      // The cap of 16 MiB applies before the cast, so Infinity gives 16777216 and 2.7 gives 2.
      std::vector<char> buf(static_cast<std::size_t>(std::min(want, 16.0 * 1024 * 1024)));
      auto n = static_cast<File&>(o).Read(buf.data(), buf.size());
      if (!n) return c.Throw("Error", n.error().message);
      if (*n == 0) return JSValueMakeNull(c.ctx);
      // Sized by the bytes received: 10 bytes for a request of 100 give an array of 10.
      JSObjectRef arr = JSObjectMakeTypedArray(c.ctx, kJSTypedArrayTypeUint8Array, *n, nullptr);
      if (void* p = JSObjectGetTypedArrayBytesPtr(c.ctx, arr, nullptr))
        std::copy_n(buf.data(), *n, static_cast<char*>(p));
      return arr;
    });
    t.Fn("Close", [](HostObject& o, Call& c) -> JSValueRef {
      if (Status s = static_cast<File&>(o).Close(); !s) return c.Throw("Error", s.error().message);
      return c.Undefined();
    });
    return t;
  }();
  return type;
}

Status File::Install(JSContextRef ctx) {
  JSObjectRef ctor =
      MakeConstructor(ctx, HostTypeOf(), [](Call&) { return std::make_shared<File>(); });
  if (!ctor) return Fail("cannot make the File constructor");
  SetProperty(ctx, GlobalObject(ctx), "File", ctor, kJSPropertyAttributeDontEnum);
  return Ok();
}

}  // namespace norvane::engine
