/*
 * Turns C++ host records into script objects backed by one shared interpreter class. Wrap puts a
 * heap-allocated shared pointer in the script object's private slot, the property callbacks read
 * it back and consult the record's Shape, and Finalize deletes it. Fields are answered live by
 * those callbacks, while methods are real function objects on a prototype cached in the context's
 * event loop. MakeConstructor joins the two: a script helper checks for `new`, then calls back
 * into C++ to build and wrap the record.
 */
#include "norvane/engine/host_object.h"

#include <cctype>

#include "norvane/engine/event_loop.h"

namespace norvane::engine {

std::string MethodName(std::string_view name) {
  std::string out(name);
  // The cast to unsigned char matters because tolower is undefined for negative char values, which
  // bytes of non-ASCII names can be.
  if (!out.empty()) out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  return out;
}

HostType& HostType::Field(std::string json_name, Getter get, Setter set) {
  fields_.push_back({std::move(json_name), std::move(get), std::move(set)});
  return *this;
}

HostType& HostType::Fn(std::string_view name, Method call) {
  methods_.push_back({MethodName(name), std::move(call)});
  return *this;
}

// Copies the inner definitions as they stand now, so inner must be complete before it is embedded.
// FindField returns the first match, so for a repeated field name the one added earlier wins.
HostType& HostType::Embed(const HostType& inner) {
  fields_.insert(fields_.end(), inner.fields_.begin(), inner.fields_.end());
  methods_.insert(methods_.end(), inner.methods_.begin(), inner.methods_.end());
  return *this;
}

const HostType::FieldDef* HostType::FindField(std::string_view name) const {
  for (const auto& f : fields_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

namespace {

using Holder = std::shared_ptr<HostObject>;

HostObject* Get(JSObjectRef object) {
  auto* h = static_cast<Holder*>(JSObjectGetPrivate(object));
  return h ? h->get() : nullptr;
}

bool HasProperty(JSContextRef, JSObjectRef object, JSStringRef name) {
  HostObject* o = Get(object);
  // The interpreter only lends the name to a callback, so a reference is taken before JsString
  // receives it.
  return o && o->Shape().FindField(JsString(JSStringRetain(name)).Utf8());
}

JSValueRef GetField(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef*) {
  HostObject* o = Get(object);
  if (!o) return nullptr;
  const auto* f = o->Shape().FindField(JsString(JSStringRetain(name)).Utf8());
  if (!f) return nullptr;  // an ordinary property, looked up as usual
  return f->get(*o, ctx, object);
}

bool SetField(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef value,
              JSValueRef* exception) {
  HostObject* o = Get(object);
  if (!o) return false;
  const auto* f = o->Shape().FindField(JsString(JSStringRetain(name)).Utf8());
  if (!f) return false;
  // A field without a setter falls through to the true below, which tells the interpreter the
  // assignment was dealt with. Answering false would store an ordinary property instead.
  if (f->set) {
    Call call{ctx, object, std::span<const JSValueRef>(&value, 1), exception};
    f->set(*o, call);
  }
  return true;
}

bool DeleteField(JSContextRef, JSObjectRef object, JSStringRef name, JSValueRef*) {
  // Fields cannot be deleted; answering true would claim they were.
  HostObject* o = Get(object);
  return o && o->Shape().FindField(JsString(JSStringRetain(name)).Utf8());
}

void FieldNames(JSContextRef, JSObjectRef object, JSPropertyNameAccumulatorRef names) {
  HostObject* o = Get(object);
  if (!o) return;
  for (const auto& f : o->Shape().fields()) {
    JsString n(f.name);
    JSPropertyNameAccumulatorAddName(names, n);
  }
}

// Drops the script object's share only; a host object still held elsewhere in C++ lives on.
void Finalize(JSObjectRef object) { delete static_cast<Holder*>(JSObjectGetPrivate(object)); }

JSClassRef HostClass() {
  static const JSClassRef cls = [] {
    JSClassDefinition def{};  // every field zero, as the library's empty definition
    def.className = "HostObject";
    def.hasProperty = HasProperty;
    def.getProperty = GetField;
    def.setProperty = SetField;
    def.deleteProperty = DeleteField;
    def.getPropertyNames = FieldNames;
    def.finalize = Finalize;
    return JSClassCreate(&def);
  }();
  return cls;
}

// The computed key gives the function the type's name. Because the function returns the object
// from create, `new` yields that wrapped object instead of the one it allocated itself.
constexpr std::string_view kConstructorHelper = R"JS((function (create, proto, name) {
  const C = {[name]: function (...args) {
    if (!new.target) throw new TypeError("Constructor " + name + " requires 'new'");
    return create(new.target.prototype, ...args);
  }}[name];
  C.prototype = proto;
  Object.defineProperty(proto, "constructor", {value: C, writable: true, configurable: true});
  return C;
}))JS";

// The weak map keeps a slot alive as long as its owner. Slots have no prototype, so a lookup for a
// name like `constructor` finds nothing inherited.
constexpr std::string_view kSlotHelper = R"JS((function () {
  const slots = new WeakMap();
  return function (owner) {
    let s = slots.get(owner);
    if (!s) { s = Object.create(null); slots.set(owner, s); }
    return s;
  };
})())JS";

}  // namespace

JSObjectRef HiddenSlot(JSContextRef ctx, JSObjectRef owner) {
  EventLoop* loop = EventLoop::From(ctx);
  JSValueRef helper = loop->Cached("slot-helper", [&]() -> JSValueRef {
    JsString src(kSlotHelper);
    return JSEvaluateScript(ctx, src, nullptr, nullptr, 1, nullptr);
  });
  JSObjectRef h = AsObject(ctx, helper);
  JSValueRef arg = owner;
  JSValueRef slot = h ? JSObjectCallAsFunction(ctx, h, nullptr, 1, &arg, nullptr) : nullptr;
  JSObjectRef o = AsObject(ctx, slot);
  // If the helper fails the caller still gets a usable object, though one not tied to owner.
  return o ? o : JSObjectMake(ctx, nullptr, nullptr);
}

JSObjectRef Wrap(JSContextRef ctx, std::shared_ptr<HostObject> obj, JSValueRef proto) {
  // Read before obj is moved from below, which leaves it null.
  const HostType& type = obj->Shape();
  JSObjectRef o = JSObjectMake(ctx, HostClass(), new Holder(std::move(obj)));
  JSObjectSetPrototype(ctx, o,
                       proto && JSValueIsObject(ctx, proto) ? proto : TypePrototype(ctx, type));
  return o;
}

std::shared_ptr<HostObject> Unwrap(JSContextRef ctx, JSValueRef value) {
  // The class check must come before the cast: functions from MakeFunction also carry private
  // data, but of type HostFunction.
  if (!value || !JSValueIsObjectOfClass(ctx, value, HostClass())) return nullptr;
  auto* h = static_cast<Holder*>(JSObjectGetPrivate(JSValueToObject(ctx, value, nullptr)));
  return h ? *h : nullptr;
}

JSObjectRef TypePrototype(JSContextRef ctx, const HostType& type) {
  EventLoop* loop = EventLoop::From(ctx);
  // Keyed by address, so types sharing a class name stay apart, and a type must outlive the
  // contexts that use it.
  const std::string key = "proto:" + std::to_string(reinterpret_cast<std::uintptr_t>(&type));
  JSValueRef proto = loop->Cached(key, [&]() -> JSValueRef {
    JSObjectRef p = JSObjectMake(ctx, nullptr, nullptr);
    for (const auto& m : type.methods()) {
      auto call = m.call;
      const std::string name = m.name;
      JSObjectRef fn = MakeFunction(ctx, [call, name](Call& c) -> JSValueRef {
        std::shared_ptr<HostObject> self = Unwrap(c.ctx, c.self);
        if (!self) return c.Throw("TypeError", "Illegal invocation of " + name);
        return call(*self, c);
      });
      SetProperty(ctx, fn, "name", MakeString(ctx, name),
                  kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum);
      SetProperty(ctx, p, name, fn, kJSPropertyAttributeDontEnum);
    }
    return p;
  });
  return JSValueToObject(ctx, proto, nullptr);
}

JSObjectRef MakeConstructor(JSContextRef ctx, const HostType& type, HostFactory make) {
  EventLoop* loop = EventLoop::From(ctx);
  JSValueRef helper = loop->Cached("ctor-helper", [&]() -> JSValueRef {
    JsString src(kConstructorHelper);
    return JSEvaluateScript(ctx, src, nullptr, nullptr, 1, nullptr);
  });
  JSObjectRef create = MakeFunction(ctx, [make = std::move(make)](Call& c) -> JSValueRef {
    JSValueRef proto = c.Arg(0);
    // The helper passes the prototype first: `new C(1, 2)` arrives as (proto, 1, 2) and make sees
    // (1, 2). The empty check is needed because subspan(1) on an empty span is undefined.
    Call inner{c.ctx, nullptr, c.args.empty() ? c.args : c.args.subspan(1), c.exception};
    std::shared_ptr<HostObject> obj = make(inner);
    if (!obj) return c.Undefined();
    return Wrap(c.ctx, std::move(obj), proto);
  });
  JSValueRef args[] = {create, TypePrototype(ctx, type), MakeString(ctx, type.class_name())};
  JSObjectRef h = AsObject(ctx, helper);
  if (!h) return nullptr;
  JSValueRef c = JSObjectCallAsFunction(ctx, h, nullptr, 3, args, nullptr);
  return AsObject(ctx, c);
}

}  // namespace norvane::engine
