// Engine: one prepared interpreter for one script run — its own event loop
// with timers, console and require, plus URL, MessageError, File,
// FormData, ProgressEvent, XMLHttpRequest (with the engine-wide proxy),
// the compatibility script (Blob, crypto, text codecs, fetch…), Vm
// factory, global/window and location.
//
// Thread: made, driven and closed by one thread (the hook runner's); all
// script code runs on that thread inside NewEngine, RunString and
// CallFunction. Close() may come from any thread and does not wait.
// Engines share nothing, so several may run at once on different threads.
//
// Every run (RunString, CallFunction) is bounded by EngineOptions::time_limit
// and memory_limit: past either the run ends with an error and its pending
// timers are abandoned.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "norvane/base/downloader_store_config.h"
#include "norvane/base/error.h"
#include "norvane/engine/event_loop.h"
#include "norvane/engine/host_object.h"
#include "norvane/engine/value.h"
#include "norvane/logger/logger.h"

namespace norvane::engine {

struct EngineOptions {
  // The engine-wide proxy settings; none means direct connections.
  std::optional<base::DownloaderProxyConfig> proxy;
  // The extension log: console output and skipped preparation steps.
  logger::Logger log;
  std::chrono::milliseconds time_limit = kDefaultTimeLimit;
  std::size_t memory_limit = kDefaultMemoryLimit;
};

class Engine {
 public:
  // A prepared engine. A preparation step that fails skips the later ones
  // (logged as a warning); the engine is returned all the same.
  static std::unique_ptr<Engine> NewEngine(EngineOptions options = {});
  ~Engine();

  // Runs the script; when its completion value is a pending promise, waits
  // until it settles (the loop is then stopped, pending timers abandoned);
  // otherwise runs the loop until no timer is pending. The result is
  // resolveResult of the completion value.
  [[nodiscard]] Result<Value> RunString(std::string_view script);
  // As RunString, calling fn with `this` undefined and args.
  [[nodiscard]] Result<Value> CallFunction(const Value& fn, std::span<const Value> args = {});
  // Stops the loop without waiting; later runs fail.
  void Close();

  // The interpreter, for setting globals.
  EventLoop& Runtime() { return *loop_; }
  [[nodiscard]] Status SetGlobal(std::string_view name, const Value& value);
  Value FromJson(const json::Json& value);
  // A script object for a host record (see host_object.h).
  Value Wrap(std::shared_ptr<HostObject> record);

 private:
  explicit Engine(EngineOptions options);
  Status Prepare();
  // The run shared by RunString and CallFunction: start yields the
  // completion value.
  Result<Value> Drive(const std::function<Result<JSValueRef>()>& start);

  EngineOptions options_;
  std::unique_ptr<EventLoop> loop_;
};

}  // namespace norvane::engine
