// EventLoop: one JavaScriptCore interpreter (its own context group, so its
// own heap and watchdog) with the loop that runs its timers. The loop
// installs `require`, `console` and the six timer functions.
//
// Thread: every method except Close() and Stop() must be called on the one
// thread that drives the loop (the caller of Run), which is where all script
// code runs. Close() and Stop() may come from any thread; mu_ guards only
// the wake-up of a loop that waits for its next timer, the flags are atomic.
//
// Time limit: every Run has one (LoopOptions::time_limit). Script code that
// does not return (while(true){}) is interrupted by the interpreter's
// watchdog, armed before each outermost entry in slices (re-armed until the
// run's deadline, so no timer of the interpreter outlives a short run by
// long); waiting for timers ends at the same deadline. A run past its limit
// ends with an error and abandons its pending timers. Promise jobs run
// nested at the end of the outermost entry that queued them (JobGate), so
// the watchdog sees an endless chain of jobs (`for (;;) await null`) as the
// one long entry it is; chains of jobs left by a run the watchdog ended are
// ended right after it (a bounded number of them). Between runs the
// watchdog stays armed with a run's limit, for code the host runs while
// converting a value (getters, toJSON).
//
// Memory limit: checked whenever the watchdog looks (each slice of code
// that runs on) and between timer callbacks; past it the run ends as past
// its time limit, with its own error.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norvane/base/error.h"
#include "norvane/engine/job_gate.h"
#include "norvane/engine/js.h"
#include "norvane/logger/logger.h"

namespace norvane::engine {

inline constexpr std::chrono::milliseconds kDefaultTimeLimit{30000};
inline constexpr std::size_t kDefaultMemoryLimit = std::size_t{1} << 30;

struct LoopOptions {
  // Where console output goes; the zero logger drops it.
  logger::Logger log;
  // The longest one Run may take.
  std::chrono::milliseconds time_limit = kDefaultTimeLimit;
  // How far the process's resident memory may grow during one Run. The
  // interpreter has no heap limit of its own; the process's growth is what
  // runs out (with several loops at once, the one found running when it is
  // seen pays).
  std::size_t memory_limit = kDefaultMemoryLimit;
};

// Names of the standard modules `require` serves.
std::vector<std::string> StandardModules();

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;

  explicit EventLoop(LoopOptions options);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // The loop whose interpreter ctx belongs to.
  static EventLoop* From(JSContextRef ctx);

  JSGlobalContextRef Context() const { return ctx_; }
  const LoopOptions& options() const { return options_; }

  // One run: job on this thread, then timers as they fall due, until no
  // timer is pending, Stop() or Close() is called, a timer callback throws
  // (that error), or the time limit passes. job's error ends the run at once.
  // limit replaces the options' time limit for this run.
  [[nodiscard]] Status Run(const std::function<Status()>& job,
                           std::optional<std::chrono::milliseconds> limit = std::nullopt);

  // Script entry points that arm the watchdog; a thrown value becomes an
  // Error (see ErrorFrom).
  [[nodiscard]] Result<JSValueRef> Evaluate(std::string_view code,
                                            std::string_view source_url = {});
  [[nodiscard]] Result<JSValueRef> Invoke(JSObjectRef fn, JSObjectRef self,
                                          std::span<const JSValueRef> args);

  // The error a thrown or rejected value stands for: a host object's own
  // error (MessageError), the time limit when the watchdog ended the code,
  // otherwise the value's text (with its stack when it has one).
  Error ErrorFrom(JSValueRef thrown) const;

  // The module's exports (made once per loop), or the error of loading it.
  [[nodiscard]] Result<JSValueRef> Require(std::string_view name);

  // Ends the current run after the callback in progress. A run that ends
  // any other way than by running out of timers abandons the pending ones.
  void Stop();
  // Ends the current run and refuses later ones; does not wait.
  void Close();
  bool Closed() const { return closed_; }

  // The time left of the current run (zero outside a run).
  std::chrono::milliseconds Remaining() const;

  // A value kept alive for the life of the loop under key, made on first use.
  JSValueRef Cached(const std::string& key, const std::function<JSValueRef()>& make);

  // Takes a loop to destroy later, outside the collector: an inner
  // interpreter whose owning script object is being finalized.
  void Defer(std::unique_ptr<EventLoop> loop);
  // Expires when this loop is destroyed.
  std::weak_ptr<void> AliveToken() const { return alive_; }

 private:
  struct Timer {
    Clock::time_point due;
    std::uint64_t seq = 0;
    std::chrono::milliseconds interval{0};
    bool repeat = false;
    JSObjectRef fn = nullptr;      // protected while the timer exists
    std::vector<JSValueRef> args;  // protected likewise
  };

  // One entry into script code: body makes the call; at the outermost
  // level it runs inside the trampoline, followed by the promise jobs it
  // queued, all under one watchdog budget.
  using Body = std::function<JSValueRef(JSValueRef* exception)>;
  // watch_until replaces the deadline the watchdog ends the entry at.
  [[nodiscard]] Result<JSValueRef> Enter(const Body& body,
                                         std::optional<Clock::time_point> watch_until = {});
  // Ends the chains of promise jobs that a run ended by the watchdog left.
  void EndLeftJobs();
  static JSValueRef Trampoline(JSContextRef ctx, JSObjectRef fn, JSObjectRef self, std::size_t argc,
                               const JSValueRef argv[], JSValueRef* exception);

  void InstallGlobals();
  JSValueRef AddTimer(Call& call, bool repeat, bool immediate);
  void ClearTimer(double id);
  void DropTimer(Timer& t);
  // Arms the watchdog for an outermost entry; ArmSlice for the next slice.
  void ArmWatchdog(std::optional<Clock::time_point> until = {});
  void ArmSlice();
  static bool ShouldTerminate(JSContextRef ctx, void* context);
  // The error of a run the watchdog or the memory limit ended.
  Error LimitError() const;
  // True once the process has grown past the run's memory limit.
  bool OverMemory();

  LoopOptions options_;
  JSContextGroupRef group_ = nullptr;
  JSGlobalContextRef ctx_ = nullptr;
  std::unique_ptr<JobGate> jobs_;
  JSObjectRef trampoline_ = nullptr;  // protected
  const Body* entry_ = nullptr;       // the body the trampoline runs
  bool entry_terminated_ = false;     // the watchdog ended the current outermost entry

  // Loop thread only.
  std::map<std::uint64_t, Timer> timers_;  // by id
  std::uint64_t next_id_ = 1;
  std::uint64_t next_seq_ = 0;
  int depth_ = 0;  // script entries in progress (nested ones included)
  Clock::time_point deadline_{};
  Clock::time_point watch_deadline_{};  // where the watchdog ends the current entry
  bool in_run_ = false;
  std::map<std::string, JSValueRef> cache_;  // protected values
  std::vector<std::unique_ptr<EventLoop>> graveyard_;
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);

  std::atomic<bool> stop_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> terminated_{false};  // the watchdog ended script code in this run
  bool over_memory_ = false;             // ... because of the memory limit
  std::size_t resident_at_start_ = 0;    // the process's resident bytes when the run began

  std::mutex mu_;  // guards waiting on wake_
  std::condition_variable wake_;
};

}  // namespace norvane::engine
