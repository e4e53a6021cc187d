// JobGate: holds an interpreter's promise jobs back until the loop runs
// them, so that they run nested inside an entry the watchdog watches as one.
//
// Left to itself the interpreter runs the pending jobs whenever the
// outermost call into it returns, each job an entry of its own whose
// watchdog budget starts afresh: an endless chain of jobs
// (`for (;;) await null`) would then never be interrupted. With the gate
// shut, jobs run only when RunPending() is called from inside a host
// function, that is inside the entry that called it.
//
// Built on the library's delay of job draining, which it exports without
// declaring. Where that is missing (another build of the library) the gate
// stays open: Held() is false and jobs run as the library runs them.
//
// Thread: the interpreter's thread. The gate is never opened again once
// shut: opening it runs what is pending, and jobs a run left behind when
// it was stopped must not run on their own.
#pragma once

#include <JavaScriptCore/JavaScript.h>

namespace norvane::engine {

class JobGate {
 public:
  // Shuts the gate on group's interpreter.
  explicit JobGate(JSContextGroupRef group);
  JobGate(const JobGate&) = delete;
  JobGate& operator=(const JobGate&) = delete;

  bool Held() const { return held_; }

  // Runs every pending job and those they queue in turn; returns when none
  // is left or when one of them was ended by the watchdog (its termination
  // then stays pending and unwinds the entry). Only from a host function
  // called by script code.
  void RunPending();

 private:
  // The library's scope object: one pointer to the interpreter.
  struct DelayScope {
    void* vm = nullptr;
  };
  DelayScope scope_;
  bool held_ = false;
};

}  // namespace norvane::engine
