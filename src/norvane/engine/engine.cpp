/*
 * Prepares a JavaScriptCore interpreter for one script and turns each run into one value or error.
 * Preparation is itself a loop run that installs globals step by step, later steps using what
 * earlier ones set. Script text and function calls both go through one shared run: a closure
 * yields the completion value inside the loop, and if that is a promise, two reactions record how
 * it settles. The outcome is read after the loop has returned, from a state record shared with
 * those reactions.
 */
#include "norvane/engine/engine.h"

#include <openssl/rand.h>

#include <vector>

#include "norvane/engine/file.h"
#include "norvane/engine/form_data.h"
#include "norvane/engine/message_error.h"
#include "norvane/engine/modules.h"
#include "norvane/engine/vm.h"
#include "norvane/engine/xhr.h"

namespace norvane::engine {

namespace {

// What the watcher learned of the awaited promise. Loop thread only.
struct PromiseState {
  // Stays false if the loop ends while the promise is still pending; the run then answers an empty
  // value.
  bool settled = false;
  bool fulfilled = false;
  bool watching = false;  // the promise was pending when the run began to wait
  // The fulfilment value or the rejection reason, as fulfilled tells.
  Value result;
};

// The host helpers the compatibility script receives.
JSObjectRef CompatHost(JSContextRef ctx) {
  JSObjectRef host = JSObjectMake(ctx, nullptr, nullptr);
  SetProperty(
      ctx, host, "randomBytes", MakeFunction(ctx, [](Call& c) -> JSValueRef {
        double n = JSValueToNumber(c.ctx, c.Arg(0), nullptr);
        // The negated test also rejects NaN, which a plain n < 0 would let through to the cast. A
        // fraction is cut off afterwards: 2.9 gives two bytes.
        if (!(n >= 0) || n > 65536) return c.Throw("RangeError", "randomBytes: bad length");
        std::vector<unsigned char> bytes(static_cast<std::size_t>(n));
        if (!bytes.empty() && RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
          return c.Throw("Error", "no random bytes available");
        }
        std::vector<JSValueRef> items;
        items.reserve(bytes.size());
        for (unsigned char b : bytes) items.push_back(JSValueMakeNumber(c.ctx, b));
        return JSObjectMakeArray(c.ctx, items.size(), items.data(), nullptr);
      }));
  return host;
}

}  // namespace

// The loop's options are read from options_, so options_ must stay declared before loop_ in the
// class.
Engine::Engine(EngineOptions options)
    : options_(std::move(options)),
      loop_(std::make_unique<EventLoop>(
          LoopOptions{options_.log, options_.time_limit, options_.memory_limit})) {}

Engine::~Engine() = default;

std::unique_ptr<Engine> Engine::NewEngine(EngineOptions options) {
  std::unique_ptr<Engine> e(new Engine(std::move(options)));
  if (Status s = e->loop_->Run([&] { return e->Prepare(); }); !s) {
    e->options_.log.Warn().Err(s.error()).Msg("script engine preparation stopped early");
  }
  return e;
}

// Returns at the first failing step, so the order decides what a partly prepared engine has: if
// the compatibility script fails, URL and XMLHttpRequest are there but window and location are
// not.
Status Engine::Prepare() {
  JSContextRef ctx = loop_->Context();
  JSObjectRef global = GlobalObject(ctx);

  if (Status s = Vm::Install(ctx); !s) return s;

  auto url = loop_->Require("url");
  if (!url) return std::unexpected(url.error());
  JSObjectRef url_module = AsObject(ctx, *url);
  if (!url_module) return Fail("the url module has no exports");
  for (const char* name : {"URL", "URLSearchParams"}) {
    SetProperty(ctx, global, name, GetProperty(ctx, url_module, name),
                kJSPropertyAttributeDontEnum);
  }

  if (Status s = MessageError::Install(ctx); !s) return s;
  if (Status s = File::Install(ctx); !s) return s;
  if (Status s = FormData::Install(ctx); !s) return s;
  if (Status s = ProgressEvent::Install(ctx); !s) return s;
  if (Status s = XMLHttpRequest::Install(ctx, base::ToHandler(options_.proxy)); !s) return s;

  // The script evaluates to a function; the host helpers reach it as its one argument rather than
  // as globals.
  auto compat = loop_->Evaluate(CompatScript(), "compat.js");
  if (!compat) return std::unexpected(compat.error());
  JSObjectRef compat_fn = AsObject(ctx, *compat);
  if (!compat_fn) return Fail("the compatibility script is no function");
  JSValueRef host = CompatHost(ctx);
  if (auto r = loop_->Invoke(compat_fn, nullptr, std::span<const JSValueRef>(&host, 1)); !r) {
    return std::unexpected(r.error());
  }

  SetProperty(ctx, global, "global", global, kJSPropertyAttributeDontEnum);
  SetProperty(ctx, global, "window", global, kJSPropertyAttributeDontEnum);

  // Needs both the global alias set just above and the URL class installed earlier.
  if (auto r = loop_->Evaluate("global.location = new URL('http://localhost')"); !r) {
    return std::unexpected(r.error());
  }
  return Ok();
}

// A plain completion value is returned as it is, a settled promise as its value or error.
Result<Value> Engine::Drive(const std::function<Result<JSValueRef>()>& start) {
  JSContextRef ctx = loop_->Context();
  Value completion;
  auto state = std::make_shared<PromiseState>();
  bool is_promise = false;
  EventLoop* loop = loop_.get();

  Status s = loop_->Run([&]() -> Status {
    auto v = start();
    if (!v) return std::unexpected(v.error());
    completion = Value(ctx, *v);
    if (!IsInstanceOf(ctx, *v, "Promise")) return Ok();
    is_promise = true;
    // Reactions tell the state: they run as soon as the promise settles
    // (at once, when the call below returns, for one settled already).
    const auto settle = [state, loop](bool fulfilled) {
      // State is captured by value because the interpreter may hold the handlers after this call
      // has returned.
      return [state, loop, fulfilled](Call& c) -> JSValueRef {
        if (state->settled) return c.Undefined();
        state->settled = true;
        state->fulfilled = fulfilled;
        state->result = Value(c.ctx, c.Arg(0));
        // A promise settled before the wait began does not stop the loop, so timers still pending
        // then run out first.
        if (state->watching) loop->Stop();
        return c.Undefined();
      };
    };
    // Taken from the prototype, so a then the script put on the promise itself is not called.
    JSObjectRef promise_ctor = AsObject(ctx, GetProperty(ctx, GlobalObject(ctx), "Promise"));
    JSObjectRef then = AsObject(
        ctx, GetProperty(ctx, AsObject(ctx, GetProperty(ctx, promise_ctor, "prototype")), "then"));
    if (!then) return Fail("Promise.prototype.then is missing");
    JSValueRef handlers[] = {MakeFunction(ctx, settle(true)), MakeFunction(ctx, settle(false))};
    auto r = loop->Invoke(then, AsObject(ctx, *v), handlers);
    if (!r) return std::unexpected(r.error());
    state->watching = !state->settled;
    return Ok();
  });
  // A failed run outranks the completion value: a script ending in 1 whose timer throws answers
  // the error.
  if (!s) return std::unexpected(s.error());

  // The reactions (owned by the interpreter) share state; a Value left in
  // it would keep the interpreter alive through its own heap.
  Value settled = std::move(state->result);
  state->result = Value();

  // resolveResult
  if (!is_promise) return completion;
  if (!state->settled) return Value();
  if (state->fulfilled) return settled;
  return std::unexpected(loop_->ErrorFrom(settled.get()));
}

Result<Value> Engine::RunString(std::string_view script) {
  return Drive([&] { return loop_->Evaluate(script); });
}

Result<Value> Engine::CallFunction(const Value& fn, std::span<const Value> args) {
  return Drive([&]() -> Result<JSValueRef> {
    JSContextRef ctx = loop_->Context();
    JSObjectRef f = fn.empty() ? nullptr : AsObject(ctx, fn.get());
    if (!f || !JSObjectIsFunction(ctx, f))
      return Fail("not a function", ErrorKind::kInvalidArgument);
    std::vector<JSValueRef> argv;
    // The raw references borrow from args, which the caller holds for the whole call. An empty
    // Value becomes undefined, so later arguments keep their positions.
    for (const Value& a : args) argv.push_back(a.empty() ? JSValueMakeUndefined(ctx) : a.get());
    return loop_->Invoke(f, nullptr, argv);
  });
}

void Engine::Close() { loop_->Close(); }

Status Engine::SetGlobal(std::string_view name, const Value& value) {
  JSContextRef ctx = loop_->Context();
  JsString n(name);
  JSValueRef exc = nullptr;
  JSObjectSetProperty(ctx, GlobalObject(ctx), n,
                      value.empty() ? JSValueMakeUndefined(ctx) : value.get(),
                      kJSPropertyAttributeNone, &exc);
  // Setting can throw, for instance from a setter the script defined on the global object.
  if (exc) return std::unexpected(loop_->ErrorFrom(exc));
  return Ok();
}

Value Engine::FromJson(const json::Json& value) {
  JSContextRef ctx = loop_->Context();
  // Qualified, because the member of the same name hides the free function; Wrap below does the
  // same.
  return Value(ctx, engine::FromJson(ctx, value));
}

Value Engine::Wrap(std::shared_ptr<HostObject> record) {
  JSContextRef ctx = loop_->Context();
  return Value(ctx, engine::Wrap(ctx, std::move(record)));
}

}  // namespace norvane::engine
