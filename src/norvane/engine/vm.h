// Vm: a second, independent interpreter that a script makes with
// __kestrel_create_vm(); it has only the loop's own globals (require,
// console, timers), no network. Values cross between the two interpreters
// as JSON.
//
// Owned by its script object in the outer interpreter and driven from the
// outer loop's thread; each method runs the inner loop until it is idle,
// within what is left of the outer run's time limit. When the script
// object is finalized the inner loop is handed to the outer loop to be
// destroyed outside the collector.
#pragma once

#include <memory>

#include "norvane/engine/event_loop.h"
#include "norvane/engine/host_object.h"

namespace norvane::engine {

class Vm : public HostObject {
 public:
  Vm(EventLoop* outer, std::unique_ptr<EventLoop> inner)
      : outer_(outer), outer_alive_(outer->AliveToken()), loop_(std::move(inner)) {}
  ~Vm() override;

  static const HostType& HostTypeOf();
  const HostType& Shape() const override { return HostTypeOf(); }
  // Installs __kestrel_create_vm.
  static Status Install(JSContextRef ctx);

 private:
  JSValueRef Set(Call& c);
  JSValueRef Get(Call& c);
  JSValueRef RunString(Call& c);

  EventLoop* outer_;
  std::weak_ptr<void> outer_alive_;
  std::unique_ptr<EventLoop> loop_;
};

}  // namespace norvane::engine
