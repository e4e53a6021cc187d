#include "norvane/engine/job_gate.h"

#include "norvane/engine/interpreter_library.h"

namespace norvane::engine {

namespace {

// The interpreter's counter of delays: while above zero, pending jobs are
// not run when a call into the interpreter returns; the decrement to zero
// runs them (taking the interpreter's lock itself).
using ScopeFn = void (*)(void* scope);

struct DelayFunctions {
  ScopeFn increment = nullptr;
  ScopeFn decrement = nullptr;
  bool ok() const { return increment && decrement; }
};

const DelayFunctions& Functions() {
  static const DelayFunctions fns = [] {
    DelayFunctions f;
    f.increment = reinterpret_cast<ScopeFn>(
        InterpreterSymbol("_ZN3JSC2VM24DrainMicrotaskDelayScope9incrementEv"));
    f.decrement = reinterpret_cast<ScopeFn>(
        InterpreterSymbol("_ZN3JSC2VM24DrainMicrotaskDelayScope9decrementEv"));
    return f;
  }();
  return fns;
}

}  // namespace

JobGate::JobGate(JSContextGroupRef group) {
  // A context group is the interpreter (the library's handle casts one to
  // the other).
  scope_.vm = const_cast<OpaqueJSContextGroup*>(group);
  if (!Functions().ok()) return;
  Functions().increment(&scope_);
  held_ = true;
}

void JobGate::RunPending() {
  if (!held_) return;
  Functions().decrement(&scope_);
  Functions().increment(&scope_);
}

}  // namespace norvane::engine
