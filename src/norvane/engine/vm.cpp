/*
 * Gives a script a second interpreter that runs on its own EventLoop. Install puts a factory on
 * the global object; each call builds an inner loop from the outer loop's options and wraps it for
 * the script. Set, Get and RunString carry names, code and JSON across, since a script value
 * belongs to the interpreter that made it. A failed inner run comes back as an Error thrown in the
 * outer script.
 */
#include "norvane/engine/vm.h"

namespace norvane::engine {

Vm::~Vm() {
  // Values the host still holds can keep the outer context past its loop;
  // then there is no loop to hand the inner one to.
  if (loop_ && !outer_alive_.expired()) outer_->Defer(std::move(loop_));
}

const HostType& Vm::HostTypeOf() {
  static const HostType type = [] {
    HostType t("Vm");
    t.Fn("Set", &Vm::Set);
    t.Fn("Get", &Vm::Get);
    t.Fn("RunString", &Vm::RunString);
    return t;
  }();
  return type;
}

JSValueRef Vm::Set(Call& c) {
  const std::string name = c.Text(0);
  // Read in the outer context before the inner run starts; the lambda then rebuilds the value from
  // JSON in the inner context.
  const json::Json value = ToJson(c.ctx, c.Arg(1));
  Status s = loop_->Run(
      [&]() -> Status {
        SetProperty(loop_->Context(), GlobalObject(loop_->Context()), name,
                    FromJson(loop_->Context(), value));
        return Ok();
      },
      outer_->Remaining());
  if (!s) return c.Throw("Error", s.error().message);
  return c.Undefined();
}

JSValueRef Vm::Get(Call& c) {
  const std::string name = c.Text(0);
  json::Json value;
  Status s = loop_->Run(
      [&]() -> Status {
        value = ToJson(loop_->Context(),
                       GetProperty(loop_->Context(), GlobalObject(loop_->Context()), name));
        return Ok();
      },
      outer_->Remaining());
  if (!s) return c.Throw("Error", s.error().message);
  return FromJson(c.ctx, value);
}

JSValueRef Vm::RunString(Call& c) {
  const std::string code = c.Text(0);
  json::Json value;
  Status s = loop_->Run(
      [&]() -> Status {
        auto r = loop_->Evaluate(code);
        if (!r) return std::unexpected(r.error());
        // Converted while still inside the run, because *r belongs to the inner context and only
        // the JSON may leave it.
        value = ToJson(loop_->Context(), *r);
        return Ok();
      },
      outer_->Remaining());
  if (!s) return c.Throw("Error", s.error().message);
  return FromJson(c.ctx, value);
}

Status Vm::Install(JSContextRef ctx) {
  EventLoop* outer = EventLoop::From(ctx);
  JSObjectRef fn = MakeFunction(ctx, [outer](Call& c) -> JSValueRef {
    LoopOptions opts = outer->options();
    auto vm = std::make_shared<Vm>(outer, std::make_unique<EventLoop>(opts));
    return Wrap(c.ctx, std::move(vm));
  });
  SetProperty(ctx, GlobalObject(ctx), "__kestrel_create_vm", fn, kJSPropertyAttributeDontEnum);
  return Ok();
}

}  // namespace norvane::engine
