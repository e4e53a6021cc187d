/*
 * Gives scripts a form whose entries live as properties of a hidden slot object tied to the script
 * object, not in C++ members. The script methods and the native Entries function find that slot
 * through HiddenSlot, so both see the same data. Listing methods build on Entries, which takes the
 * names first and then looks up each value. A property holds one value, so a name has one entry at
 * a time.
 */
#include "norvane/engine/form_data.h"

namespace norvane::engine {

namespace {

std::vector<std::string> Names(JSContextRef ctx, JSObjectRef slot) {
  std::vector<std::string> out;
  JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, slot);
  const std::size_t n = JSPropertyNameArrayGetCount(names);
  // The name belongs to the array while JsString releases what it holds, so the extra retain keeps
  // the two releases balanced.
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(JsString(JSStringRetain(JSPropertyNameArrayGetNameAtIndex(names, i))).Utf8());
  JSPropertyNameArrayRelease(names);
  return out;
}

bool Has(JSContextRef ctx, JSObjectRef slot, const std::string& name) {
  JsString n(name);
  return JSObjectHasProperty(ctx, slot, n);
}

// Serves both Append and Set: storing a name that is already there replaces its value.
JSValueRef Store(Call& c) {
  JSObjectRef slot = HiddenSlot(c.ctx, c.self);
  SetProperty(c.ctx, slot, c.Text(0), c.Arg(1));
  return c.Undefined();
}

JSValueRef List(JSContextRef ctx, const std::vector<JSValueRef>& items) {
  return JSObjectMakeArray(ctx, items.size(), items.data(), nullptr);
}

}  // namespace

std::vector<std::pair<std::string, JSValueRef>> FormData::Entries(JSContextRef ctx,
                                                                  JSObjectRef form) {
  std::vector<std::pair<std::string, JSValueRef>> out;
  JSObjectRef slot = HiddenSlot(ctx, form);
  // The values are not protected here; the slot's properties keep them alive. A caller that holds
  // them across a delete or replacement must protect them itself.
  for (auto& name : Names(ctx, slot)) out.emplace_back(name, GetProperty(ctx, slot, name));
  return out;
}

const HostType& FormData::HostTypeOf() {
  static const HostType type = [] {
    HostType t("FormData");
    t.Fn("Append", [](HostObject&, Call& c) { return Store(c); });
    t.Fn("Set", [](HostObject&, Call& c) { return Store(c); });
    t.Fn("Get", [](HostObject&, Call& c) -> JSValueRef {
      JSObjectRef slot = HiddenSlot(c.ctx, c.self);
      const std::string name = c.Text(0);
      // Asking for presence first tells a stored undefined, returned as it is, from a missing
      // name, which gives null.
      return Has(c.ctx, slot, name) ? GetProperty(c.ctx, slot, name) : JSValueMakeNull(c.ctx);
    });
    t.Fn("GetAll", [](HostObject&, Call& c) -> JSValueRef {
      JSObjectRef slot = HiddenSlot(c.ctx, c.self);
      const std::string name = c.Text(0);
      // The list has exactly one element, which is null when the name is missing.
      return List(c.ctx, {Has(c.ctx, slot, name) ? GetProperty(c.ctx, slot, name)
                                                 : JSValueMakeNull(c.ctx)});
    });
    t.Fn("Has", [](HostObject&, Call& c) -> JSValueRef {
      return JSValueMakeBoolean(c.ctx, Has(c.ctx, HiddenSlot(c.ctx, c.self), c.Text(0)));
    });
    t.Fn("Delete", [](HostObject&, Call& c) -> JSValueRef {
      JsString n(c.Text(0));
      // Deleting a name that is not there is no error; the outcome is not reported to the script.
      JSObjectDeleteProperty(c.ctx, HiddenSlot(c.ctx, c.self), n, nullptr);
      return c.Undefined();
    });
    t.Fn("Keys", [](HostObject&, Call& c) -> JSValueRef {
      std::vector<JSValueRef> items;
      for (auto& [name, v] : Entries(c.ctx, c.self)) items.push_back(MakeString(c.ctx, name));
      return List(c.ctx, items);
    });
    t.Fn("Values", [](HostObject&, Call& c) -> JSValueRef {
      std::vector<JSValueRef> items;
      for (auto& [name, v] : Entries(c.ctx, c.self)) items.push_back(v);
      return List(c.ctx, items);
    });
    // Builds name and value pairs: a form with a=1 and b=2 gives [["a", 1], ["b", 2]], and an
    // empty form gives an empty list.
    t.Fn("Entries", [](HostObject&, Call& c) -> JSValueRef {
      std::vector<JSValueRef> items;
      for (auto& [name, v] : Entries(c.ctx, c.self))
        items.push_back(List(c.ctx, {MakeString(c.ctx, name), v}));
      return List(c.ctx, items);
    });
    return t;
  }();
  return type;
}

Status FormData::Install(JSContextRef ctx) {
  JSObjectRef ctor =
      MakeConstructor(ctx, HostTypeOf(), [](Call&) { return std::make_shared<FormData>(); });
  if (!ctor) return Fail("cannot make the FormData constructor");
  SetProperty(ctx, GlobalObject(ctx), "FormData", ctor, kJSPropertyAttributeDontEnum);
  return Ok();
}

}  // namespace norvane::engine
