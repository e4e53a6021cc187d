/*
 * Defines the script class MessageError: a type table giving scripts a read-write message and an
 * accessor method, and the installation of its constructor on the global object. The table and the
 * constructor both work on the host object's Message, so a script's assignment also changes what
 * AsError reports.
 */
#include "norvane/engine/message_error.h"

namespace norvane::engine {

const HostType& MessageError::HostTypeOf() {
  // Built once, on first use, and shared from then on: Install, TypePrototype and Shape all get
  // the same HostType object by reference.
  static const HostType type = [] {
    HostType t("MessageError");
    t.Field(
        "message",
        [](HostObject& o, JSContextRef ctx, JSObjectRef) {
          return MakeString(ctx, static_cast<MessageError&>(o).Message);
        },
        [](HostObject& o, Call& c) { static_cast<MessageError&>(o).Message = c.Text(0); });
    t.Fn("Error", [](HostObject& o, Call& c) {
      return MakeString(c.ctx, static_cast<MessageError&>(o).Message);
    });
    return t;
  }();
  return type;
}

Status MessageError::Install(JSContextRef ctx) {
  JSObjectRef ctor = MakeConstructor(ctx, HostTypeOf(), [](Call& c) -> std::shared_ptr<HostObject> {
    // Has(0) is false for a missing or undefined argument, so `new MessageError()` gets an empty
    // message and not the text "undefined".
    return std::make_shared<MessageError>(c.Has(0) ? c.Text(0) : std::string());
  });
  if (!ctor) return Fail("cannot make the MessageError constructor");
  JSObjectRef proto = TypePrototype(ctx, HostTypeOf());
  JSObjectRef error_ctor = AsObject(ctx, GetProperty(ctx, GlobalObject(ctx), "Error"));
  // Linking to Error.prototype is what makes `instanceof Error` true and lets the inherited
  // toString apply.
  if (error_ctor) JSObjectSetPrototype(ctx, proto, GetProperty(ctx, error_ctor, "prototype"));
  // Shadows the "name" inherited from Error.prototype, so String(e) begins with "MessageError" and
  // not "Error".
  SetProperty(ctx, proto, "name", MakeString(ctx, "MessageError"), kJSPropertyAttributeDontEnum);
  SetProperty(ctx, GlobalObject(ctx), "MessageError", ctor, kJSPropertyAttributeDontEnum);
  return Ok();
}

}  // namespace norvane::engine
