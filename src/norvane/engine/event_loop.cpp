#include "norvane/engine/event_loop.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "norvane/engine/host_object.h"
#include "norvane/engine/interpreter_library.h"
#include "norvane/engine/modules.h"

namespace norvane::engine {

namespace {

JSClassRef GlobalClass() {
  // A global object that can carry its loop as private data.
  static const JSClassRef cls = [] {
    JSClassDefinition def{};  // every field zero, as the library's empty definition
    def.className = "global";
    return JSClassCreate(&def);
  }();
  return cls;
}

// The watchdog is armed for at most this long at a time and re-armed from
// its callback until the run's deadline; the callback is also where memory
// growth is seen, so this bounds how long a loop may allocate unseen. Each
// arming leaves a timer of the interpreter's own pending until it expires,
// even after the interpreter is gone; armed for a whole run's limit (30 s),
// those of many short runs would pile up. Entries within one slice share
// one timer.
constexpr std::chrono::milliseconds kWatchdogSlice{100};

// At most this many chains of promise jobs left by a run that ran out of
// time are ended after it (see EndLeftJobs); more, and the rest wait for
// the next entry, which ends them at its own limit.
constexpr int kLeftJobPasses = 64;

// console's view of one value: texts as they are, errors with their stack,
// plain objects and lists as JSON, everything else as String() makes it.
std::string ConsoleText(JSContextRef ctx, JSValueRef v) {
  if (JSValueIsString(ctx, v)) return ValueText(ctx, v);
  if (JSObjectRef o = AsObject(ctx, v)) {
    if (JSObjectIsFunction(ctx, o))
      return "[Function: " + ValueText(ctx, GetProperty(ctx, o, "name")) + "]";
    if (IsInstanceOf(ctx, v, "Error")) return ThrownText(ctx, v);
    JSValueRef exc = nullptr;
    if (JSStringRef s = JSValueCreateJSONString(ctx, v, 0, &exc)) return JsString(s).Utf8();
  }
  return ValueText(ctx, v);
}

// The process's resident memory in bytes (0 when it cannot be read).
std::size_t ResidentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  if (!f) return 0;
  unsigned long size = 0;
  unsigned long resident = 0;
  const int n = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  if (n != 2) return 0;
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

std::vector<std::string> StandardModules() {
  std::vector<std::string> out;
  for (auto n : ModuleNames()) out.emplace_back(n);
  return out;
}

EventLoop::EventLoop(LoopOptions options) : options_(std::move(options)) {
  group_ = JSContextGroupCreate();
  ctx_ = JSGlobalContextCreateInGroup(group_, GlobalClass());
  JSObjectSetPrivate(JSContextGetGlobalObject(ctx_), this);
  jobs_ = std::make_unique<JobGate>(group_);
  trampoline_ = JSObjectMakeFunctionWithCallback(ctx_, nullptr, &EventLoop::Trampoline);
  JSValueProtect(ctx_, trampoline_);
  InstallGlobals();
}

EventLoop::~EventLoop() {
  for (auto& [id, t] : timers_) DropTimer(t);
  timers_.clear();
  for (auto& [k, v] : cache_) JSValueUnprotect(ctx_, v);
  cache_.clear();
  JSValueUnprotect(ctx_, trampoline_);
  JSObjectSetPrivate(JSContextGetGlobalObject(ctx_), nullptr);
  JSGlobalContextRelease(ctx_);
  JSContextGroupRelease(group_);
  graveyard_.clear();  // filled by finalizers that ran while the context went
}

void EventLoop::Defer(std::unique_ptr<EventLoop> loop) { graveyard_.push_back(std::move(loop)); }

EventLoop* EventLoop::From(JSContextRef ctx) {
  return static_cast<EventLoop*>(JSObjectGetPrivate(JSContextGetGlobalObject(ctx)));
}

JSValueRef EventLoop::Cached(const std::string& key, const std::function<JSValueRef()>& make) {
  auto it = cache_.find(key);
  if (it != cache_.end()) return it->second;
  JSValueRef v = make();
  if (!v) v = JSValueMakeUndefined(ctx_);
  JSValueProtect(ctx_, v);
  cache_.emplace(key, v);
  return v;
}

std::chrono::milliseconds EventLoop::Remaining() const {
  if (!in_run_) return std::chrono::milliseconds(0);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

void EventLoop::ArmWatchdog(std::optional<Clock::time_point> until) {
  // Outside a run (a conversion after it) the code gets a run's limit.
  watch_deadline_ = until ? *until : in_run_ ? deadline_ : Clock::now() + options_.time_limit;
  ArmSlice();
}

void EventLoop::ArmSlice() {
  const double seconds =
      std::clamp(std::chrono::duration<double>(watch_deadline_ - Clock::now()).count(), 0.001,
                 std::chrono::duration<double>(kWatchdogSlice).count());
  JSContextGroupSetExecutionTimeLimit(group_, seconds, &EventLoop::ShouldTerminate, this);
}

bool EventLoop::ShouldTerminate(JSContextRef, void* context) {
  // Called on the loop thread once code has run for a whole slice.
  auto* self = static_cast<EventLoop*>(context);
  if (Clock::now() >= self->watch_deadline_ || self->OverMemory()) {
    self->terminated_ = true;
    self->entry_terminated_ = true;
    return true;
  }
  self->ArmSlice();  // the next slice, or what is left
  return false;
}

Error EventLoop::LimitError() const {
  if (over_memory_) {
    return Error{ErrorKind::kCancelled, "script run exceeded its memory limit of " +
                                            std::to_string(options_.memory_limit >> 20) + " MB"};
  }
  return Error{ErrorKind::kCancelled, "script run exceeded its time limit of " +
                                          std::to_string(options_.time_limit.count()) + " ms"};
}

bool EventLoop::OverMemory() {
  if (!in_run_ || over_memory_) return over_memory_;
  const std::size_t now = ResidentBytes();
  over_memory_ = now > resident_at_start_ && now - resident_at_start_ > options_.memory_limit;
  return over_memory_;
}

Error EventLoop::ErrorFrom(JSValueRef thrown) const {
  if (terminated_) return LimitError();
  if (auto host = Unwrap(ctx_, thrown)) {
    if (auto e = host->AsError()) return *e;
  }
  std::string text = ThrownText(ctx_, thrown);
  if (JSObjectRef o = AsObject(ctx_, thrown)) {
    JSValueRef line = GetProperty(ctx_, o, "line");
    if (JSValueIsNumber(ctx_, line) && text.find('\n') == std::string::npos) {
      text += " (line " +
              std::to_string(static_cast<long long>(JSValueToNumber(ctx_, line, nullptr))) + ")";
    }
  }
  return Error{ErrorKind::kGeneric, text.empty() ? "script error" : text};
}

Result<JSValueRef> EventLoop::Enter(const Body& body,
                                    std::optional<Clock::time_point> watch_until) {
  JSValueRef exc = nullptr;
  JSValueRef v = nullptr;
  if (depth_ > 0 || !jobs_->Held()) {
    if (depth_ == 0) ArmWatchdog(watch_until);
    ++depth_;
    v = body(&exc);
    --depth_;
  } else {
    // The outermost entry: armed once, for the body and the jobs after it.
    ArmWatchdog(watch_until);
    ++depth_;
    entry_ = &body;
    entry_terminated_ = false;
    v = JSObjectCallAsFunction(ctx_, trampoline_, nullptr, 0, nullptr, &exc);
    entry_ = nullptr;
    --depth_;
  }
  if (exc || !v) return std::unexpected(ErrorFrom(exc));
  return v;
}

JSValueRef EventLoop::Trampoline(JSContextRef ctx, JSObjectRef, JSObjectRef, std::size_t,
                                 const JSValueRef[], JSValueRef* exception) {
  EventLoop* self = From(ctx);
  if (!self || !self->entry_) return JSValueMakeUndefined(ctx);
  JSValueRef exc = nullptr;
  JSValueRef v = (*self->entry_)(&exc);
  if (self->entry_terminated_) {
    // Ended by the watchdog, which is not armed again: run no job now.
    *exception = exc;
    return nullptr;
  }
  if (exc) JSValueProtect(ctx, exc);
  if (v) JSValueProtect(ctx, v);
  // A job ended by the watchdog leaves its termination pending: it unwinds
  // this entry whatever is returned here.
  self->jobs_->RunPending();
  if (exc) JSValueUnprotect(ctx, exc);
  if (v) JSValueUnprotect(ctx, v);
  if (self->entry_terminated_) return nullptr;
  if (exc) {
    *exception = exc;
    return nullptr;
  }
  return v;
}

Result<JSValueRef> EventLoop::Evaluate(std::string_view code, std::string_view source_url) {
  JsString src(code);
  JsString url(source_url);
  return Enter([&](JSValueRef* exc) {
    return JSEvaluateScript(ctx_, src, nullptr,
                            source_url.empty() ? nullptr : static_cast<JSStringRef>(url), 1, exc);
  });
}

Result<JSValueRef> EventLoop::Invoke(JSObjectRef fn, JSObjectRef self,
                                     std::span<const JSValueRef> args) {
  return Enter([&](JSValueRef* exc) {
    return JSObjectCallAsFunction(ctx_, fn, self, args.size(), args.data(), exc);
  });
}

void EventLoop::EndLeftJobs() {
  // Each pass gives what is pending the shortest watchdog slice and ends the
  // job running when it is over, and with it that job's chain; a pass that
  // is not ended found nothing left, or let it finish.
  for (int pass = 0; pass < kLeftJobPasses; ++pass) {
    auto r = Enter([this](JSValueRef*) { return JSValueMakeUndefined(ctx_); }, Clock::now());
    if (r) return;
  }
}

Status EventLoop::Run(const std::function<Status()>& job,
                      std::optional<std::chrono::milliseconds> limit) {
  if (closed_) return Fail("script engine is closed", ErrorKind::kUnavailable);
  stop_ = false;
  terminated_ = false;
  over_memory_ = false;
  resident_at_start_ = ResidentBytes();
  in_run_ = true;
  deadline_ = Clock::now() + limit.value_or(options_.time_limit);
  struct Leave {
    EventLoop* self;
    ~Leave() {
      self->in_run_ = false;
      // Jobs the watchdog's end of the run left pending would otherwise
      // run at the start of the next one.
      if (self->terminated_ && self->depth_ == 0) self->EndLeftJobs();
      // Code the host runs after the run (a getter or toJSON met while
      // converting its value) gets a run's limit from now, not none.
      self->watch_deadline_ = Clock::now() + self->options_.time_limit;
      self->ArmSlice();
      // A run that ended early (stopped, closed, failed, out of time)
      // abandons its pending timers rather than leaving them to the next.
      for (auto& [id, t] : self->timers_) self->DropTimer(t);
      self->timers_.clear();
      auto dead = std::move(self->graveyard_);
    }
  } leave{this};

  if (Status s = job(); !s) return s;
  for (;;) {
    // Code the watchdog ended inside a promise job reports to nobody else.
    if (terminated_) return std::unexpected(LimitError());
    if (stop_ || closed_ || timers_.empty()) return Ok();
    if (OverMemory()) return std::unexpected(LimitError());
    auto next = std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) {
      return std::tie(a.second.due, a.second.seq) < std::tie(b.second.due, b.second.seq);
    });
    const auto now = Clock::now();
    if (now >= deadline_) return std::unexpected(LimitError());
    if (next->second.due > now) {
      std::unique_lock lock(mu_);
      wake_.wait_until(lock, std::min(next->second.due, deadline_),
                       [&] { return stop_ || closed_; });
      continue;
    }
    const std::uint64_t id = next->first;
    Timer& t = next->second;
    JSObjectRef fn = t.fn;
    std::vector<JSValueRef> args = t.args;
    // Keep the callback alive through the call even if it clears itself.
    JSValueProtect(ctx_, fn);
    for (auto a : args) JSValueProtect(ctx_, a);
    if (t.repeat) {
      t.due = now + t.interval;
      t.seq = next_seq_++;
    } else {
      DropTimer(t);
      timers_.erase(next);
    }
    Result<JSValueRef> r = Invoke(fn, nullptr, args);
    JSValueUnprotect(ctx_, fn);
    for (auto a : args) JSValueUnprotect(ctx_, a);
    (void)id;
    if (!r) return std::unexpected(r.error());
  }
}

void EventLoop::Stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
}

void EventLoop::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  wake_.notify_all();
}

void EventLoop::DropTimer(Timer& t) {
  if (t.fn) JSValueUnprotect(ctx_, t.fn);
  for (auto a : t.args) JSValueUnprotect(ctx_, a);
  t.fn = nullptr;
  t.args.clear();
}

JSValueRef EventLoop::AddTimer(Call& c, bool repeat, bool immediate) {
  if (!IsFunction(c.ctx, c.Arg(0))) return c.Throw("TypeError", "The callback must be a function");
  Timer t;
  std::size_t first_arg = 1;
  double delay = 0;
  if (!immediate) {
    delay = JSValueToNumber(c.ctx, c.Arg(1), nullptr);
    if (!std::isfinite(delay) || delay < 0) delay = 0;
    if (repeat && delay < 1) delay = 1;  // an interval of 0 would spin
    delay = std::min(delay, 2147483647.0);
    first_arg = 2;
  }
  t.interval = std::chrono::milliseconds(static_cast<std::int64_t>(delay));
  t.due = Clock::now() + t.interval;
  t.seq = next_seq_++;
  t.repeat = repeat;
  t.fn = AsObject(c.ctx, c.Arg(0));
  JSValueProtect(ctx_, t.fn);
  for (std::size_t i = first_arg; i < c.args.size(); ++i) {
    JSValueProtect(ctx_, c.args[i]);
    t.args.push_back(c.args[i]);
  }
  const std::uint64_t id = next_id_++;
  timers_.emplace(id, std::move(t));
  return JSValueMakeNumber(c.ctx, static_cast<double>(id));
}

void EventLoop::ClearTimer(double id) {
  if (!std::isfinite(id) || id < 1) return;
  auto it = timers_.find(static_cast<std::uint64_t>(id));
  if (it == timers_.end()) return;
  DropTimer(it->second);
  timers_.erase(it);
}

Result<JSValueRef> EventLoop::Require(std::string_view name) {
  if (name.starts_with("node:")) name.remove_prefix(5);
  const std::string key = "module:" + std::string(name);
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  const std::string_view body = ModuleSource(name);
  if (body.empty())
    return Fail("Cannot find module '" + std::string(name) + "'", ErrorKind::kNotFound);
  std::string code = "(function (exports, require, module) {\n";
  code += body;
  code += "\n})";
  auto fn = Evaluate(code, "node:" + std::string(name));
  if (!fn) return fn;
  JSObjectRef module = JSObjectMake(ctx_, nullptr, nullptr);
  JSObjectRef exports = JSObjectMake(ctx_, nullptr, nullptr);
  SetProperty(ctx_, module, "exports", exports);
  JSValueRef args[] = {exports, GetProperty(ctx_, GlobalObject(ctx_), "require"), module};
  auto r = Invoke(AsObject(ctx_, *fn), nullptr, args);
  if (!r) return r;
  JSValueRef out = GetProperty(ctx_, module, "exports");
  return Cached(key, [&] { return out; });
}

void EventLoop::InstallGlobals() {
  JSContextRef ctx = ctx_;
  JSObjectRef global = GlobalObject(ctx);
  const auto def = [&](std::string_view name, HostFunction fn) {
    SetProperty(ctx, global, name, MakeFunction(ctx, std::move(fn)), kJSPropertyAttributeDontEnum);
  };
  def("setTimeout", [this](Call& c) { return AddTimer(c, false, false); });
  def("setInterval", [this](Call& c) { return AddTimer(c, true, false); });
  def("setImmediate", [this](Call& c) { return AddTimer(c, false, true); });
  for (const char* name : {"clearTimeout", "clearInterval", "clearImmediate"}) {
    def(name, [this](Call& c) {
      ClearTimer(JSValueToNumber(c.ctx, c.Arg(0), nullptr));
      return c.Undefined();
    });
  }
  def("require", [this](Call& c) -> JSValueRef {
    auto r = Require(c.Text(0));
    if (!r) return c.Throw("Error", r.error().message);
    return *r;
  });

  JSObjectRef console = JSObjectMake(ctx, nullptr, nullptr);
  const std::pair<const char*, logger::Level> levels[] = {
      {"log", logger::Level::kInfo},    {"info", logger::Level::kInfo},
      {"debug", logger::Level::kDebug}, {"trace", logger::Level::kDebug},
      {"warn", logger::Level::kWarn},   {"error", logger::Level::kError}};
  for (const auto& [name, level] : levels) {
    SetProperty(ctx, console, name, MakeFunction(ctx, [this, level](Call& c) {
                  std::string line;
                  for (std::size_t i = 0; i < c.args.size(); ++i) {
                    if (i) line += ' ';
                    line += ConsoleText(c.ctx, c.args[i]);
                  }
                  options_.log.WithLevel(level).Str("source", "console").Msg(line);
                  return c.Undefined();
                }));
  }
  SetProperty(ctx, global, "console", console, kJSPropertyAttributeDontEnum);
}

}  // namespace norvane::engine
