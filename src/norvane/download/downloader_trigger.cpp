// The extension hooks: which scripts run at a task's four moments, each in
// an interpreter of its own, and what their handlers may change.
//
// One context serves every matching script of a trigger: each script's
// interpreter gets a copy of it, and what the handler left in it (as JSON)
// is what the next script gets, so a later handler sees what an earlier one
// changed. The request in it is the live one: it goes back to the resolve
// or to the task after every script.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "norvane/base/json_depth.h"
#include "norvane/download/downloader.h"
#include "norvane/download/extension_task.h"
#include "norvane/download/instance.h"
#include "norvane/engine/js.h"
#include "norvane/util/filename.h"

namespace norvane::download {

namespace {

constexpr std::string_view kOnResolve = "onResolve";
constexpr std::string_view kOnStart = "onStart";
constexpr std::string_view kOnError = "onError";
constexpr std::string_view kOnDone = "onDone";

// The time reading a context back out of an interpreter may take (a script
// can leave getters in it).
constexpr std::chrono::milliseconds kReadBackLimit{5000};

// The longest one script run may take: the stored settings' own, else the
// engine's.
std::chrono::milliseconds ScriptTimeLimit(const base::DownloaderStoreConfig& sc,
                                          std::chrono::milliseconds fallback) {
  const auto it = sc.Extra.find(kScriptTimeLimitKey);
  if (it == sc.Extra.end() || !it->second.is_number_integer()) return fallback;
  const std::int64_t seconds = it->second.get<std::int64_t>();
  if (seconds < 1 || seconds > kMaxScriptSeconds) return fallback;
  return std::chrono::seconds(seconds);
}

// The script's text; the error names which step failed.
Result<std::string> ReadFile(const std::filesystem::path& path, const char** step) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *step = "open script file failed";
    return Fail("open " + path.string() + ": " + std::strerror(errno), ErrorKind::kIo);
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    *step = "read script file failed";
    return Fail("read " + path.string() + ": " + std::strerror(errno), ErrorKind::kIo);
  }
  return text.str();
}

// The context's JSON as the interpreter holds it now, through the
// JSON.stringify the interpreter started with.
Result<json::Json> ReadBack(engine::Engine& e, const engine::Value& stringify,
                            const engine::Value& ctx_value) {
  json::Json out;
  engine::EventLoop& loop = e.Runtime();
  Status s = loop.Run(
      [&]() -> Status {
        JSContextRef ctx = loop.Context();
        JSObjectRef fn = engine::AsObject(ctx, stringify.get());
        if (!fn) return Fail("JSON.stringify is missing");
        JSValueRef arg = ctx_value.get();
        auto text = loop.Invoke(fn, nullptr, std::span<const JSValueRef>(&arg, 1));
        if (!text) return std::unexpected(text.error());
        if (!JSValueIsString(ctx, *text)) return Fail("the context does not read as JSON");
        const std::string written = engine::ValueText(ctx, *text);
        if (json::NestsTooDeep(written)) return Fail("the context is nested too deeply");
        auto parsed = json::Json::parse(written, nullptr, false);
        if (parsed.is_discarded()) return Fail("the context does not read as JSON");
        out = std::move(parsed);
        return Ok();
      },
      kReadBackLimit);
  if (!s) return std::unexpected(s.error());
  return out;
}

// The error a handler sees as ctx.error: an Error with the failure's text,
// whose error() also answers it.
JSValueRef MakeFailure(JSContextRef ctx, const Error& err) {
  JSObjectRef e = engine::MakeError(ctx, "Error", err.message);
  engine::SetProperty(
      ctx, e, "error",
      engine::MakeFunction(
          ctx, [text = err.message](engine::Call& c) { return engine::MakeString(c.ctx, text); }),
      kJSPropertyAttributeDontEnum);
  return e;
}

}  // namespace

// One trigger's state: its event, the context as the scripts left it, and
// what turns it into a script object (and back) for each script.
struct Downloader::TriggerRun {
  std::string_view event;
  json::Json ctx;                       // {"req", "res"} or {"task", "error"}
  std::shared_ptr<ExtensionTask> task;  // task contexts
  std::optional<Error> failure;         // onError's failure

  // The request scripts are matched against: as the last script left it.
  base::Request Request() const {
    const json::Json* req = nullptr;
    if (task) {
      if (ctx.contains("task") && ctx["task"].contains("meta")) req = &ctx["task"]["meta"]["req"];
    } else if (ctx.contains("req")) {
      req = &ctx["req"];
    }
    base::Request out;
    if (req) (void)json::Decode(*req, out, json::Path{});
    return out;
  }

  engine::Value Build(engine::Engine& e) const {
    JSContextRef c = e.Runtime().Context();
    JSObjectRef obj = JSObjectMake(c, nullptr, nullptr);
    if (task) {
      engine::SetProperty(c, obj, "task", task->Make(c, ctx.value("task", json::Json::object())));
      engine::SetProperty(c, obj, "error", failure ? MakeFailure(c, *failure) : JSValueMakeNull(c));
    } else {
      engine::SetProperty(c, obj, "req", engine::FromJson(c, ctx.value("req", json::Json())));
      engine::SetProperty(c, obj, "res", engine::FromJson(c, ctx.value("res", json::Json())));
    }
    return engine::Value(c, obj);
  }
};

std::optional<Error> Downloader::doTrigger(
    TriggerRun& run,
    const std::function<void(const extension::Extension&, const json::Json&)>& after) {
  std::optional<Error> failure;
  for (const auto& ext : extensions_->Snapshot()) {
    if (ext->Disabled) continue;
    for (const auto& script : ext->Scripts) {
      if (!script.match(run.event, run.Request())) continue;
      const std::string& id = ext->Identity;
      // Every step's failure goes to the extension log as "[identity] step"
      // and is what this script leaves behind.
      const auto fail = [&](Error err, std::string_view step) {
        ExtensionLogger.Error().Err(err).Msgf("[%s] %.*s", id.c_str(),
                                              static_cast<int>(step.size()), step.data());
        failure = std::move(err);
      };

      const auto path = std::filesystem::path(ExtensionPath(*ext)) / script.Entry;
      std::error_code ec;
      if (!std::filesystem::is_regular_file(path, ec)) {
        fail(Error{ErrorKind::kNotFound, "no script file at " + path.string()},
             "script file not exist");
        continue;
      }
      const char* step = "";
      auto text = ReadFile(path, &step);
      if (!text) {
        fail(text.error(), step);
        continue;
      }

      const auto sc = settings();
      auto e = engine::Engine::NewEngine(
          engine::EngineOptions{.proxy = sc->Proxy,
                                .log = ExtensionLogger,
                                .time_limit = ScriptTimeLimit(*sc, cfg_.ScriptTimeLimit)});
      struct Closer {
        engine::Engine& e;
        ~Closer() { e.Close(); }
      } closer{*e};
      JSContextRef c = e->Runtime().Context();
      engine::Value stringify(
          c, engine::GetProperty(
                 c, engine::AsObject(c, engine::GetProperty(c, engine::GlobalObject(c), "JSON")),
                 "stringify"));

      auto instance = Instance::Inject(*e, *ext, ExtensionLogger,
                                       ContextStorage(storage_, id, storageLocks_.For(id)));
      if (!instance) {
        fail(instance.error(), "engine inject failed");
        continue;
      }
      if (auto ran = e->RunString(*text); !ran) {
        fail(ran.error(), "run script failed");
        continue;
      }
      failure.reset();
      const engine::Value handler = instance->Handler(run.event);
      if (handler.empty()) continue;

      const engine::Value ctx_value = run.Build(*e);
      const engine::Value arg[] = {ctx_value};
      auto called = e->CallFunction(handler, arg);
      // What the handler changed stays, whether or not it then failed.
      if (auto back = ReadBack(*e, stringify, ctx_value); back && back->is_object()) {
        if (run.task) (*back)["task"] = back->value("task", json::Json::object());
        run.ctx = std::move(*back);
        if (run.task) {
          if (auto st = run.task->ApplyRequest(run.ctx["task"]); !st) {
            ExtensionLogger.Warn().Err(st.error()).Msgf("[%s] request invalid", id.c_str());
          }
        }
      }
      if (!called) {
        fail(called.error(), "call function failed: " + std::string(run.event));
        continue;
      }
      if (after) after(*ext, run.ctx);
    }
  }
  return failure;
}

Result<std::optional<base::Resource>> Downloader::triggerOnResolve(base::Request& req) {
  if (extensions_->Snapshot().empty()) return std::optional<base::Resource>();
  base::Request given = req;
  if (given.Labels.nil()) given.Labels = json::Dict<std::string>::Empty();
  TriggerRun run{.event = kOnResolve,
                 .ctx = {{"req", json::Encode(given)}, {"res", nullptr}},
                 .task = nullptr,
                 .failure = std::nullopt};
  // The resource of the last handler that ran well (none when none did).
  std::optional<base::Resource> taken;
  const auto failure = doTrigger(run, [&](const extension::Extension& ext, const json::Json& ctx) {
    const json::Json res = ctx.value("res", json::Json());
    base::Resource r;
    if (!res.is_null()) {
      if (auto st = json::Decode(res, r, json::Path{nullptr, "res"}); !st) {
        ExtensionLogger.Warn().Err(st.error()).Msgf("[%s] resource invalid", ext.Identity.c_str());
        return;
      }
    }
    if (res.is_null() || r.Files.empty()) {
      taken = res.is_null() ? std::nullopt : std::optional<base::Resource>(std::move(r));
      return;
    }
    if (auto st = r.Validate(); !st) {
      ExtensionLogger.Warn().Err(st.error()).Msgf("[%s] resource invalid", ext.Identity.c_str());
      return;
    }
    r.Name = util::ReplaceInvalidFilename(r.Name);
    r.Size = 0;
    for (auto& f : r.Files) {
      f.Name = util::ReplaceInvalidFilename(f.Name);
      r.Size += f.Size;
    }
    taken = std::move(r);
  });
  // The request as the scripts left it is the one the protocol resolves.
  if (base::Request back; json::Decode(run.ctx.value("req", json::Json()), back, json::Path{})) {
    req = std::move(back);
  }
  if (failure && failure->Is(ErrorKind::kScriptMessage)) return std::unexpected(*failure);
  return taken;
}

void Downloader::triggerOnStart(const TaskPtr& t) {
  if (extensions_->Snapshot().empty()) return;
  auto task = std::make_shared<ExtensionTask>(this, t, /*starting=*/true);
  TriggerRun run{
      .event = kOnStart, .ctx = {{"task", task->Record()}}, .task = task, .failure = std::nullopt};
  (void)doTrigger(run, [&](const extension::Extension& ext, const json::Json& ctx) {
    const json::Json& task_json = ctx["task"];
    const json::Json req =
        task_json.contains("meta") ? task_json["meta"].value("req", json::Json()) : json::Json();
    if (req.is_object() && req.value("url", json::Json("")) == "") {
      ExtensionLogger.Warn()
          .Err(Error{ErrorKind::kInvalidArgument, "invalid request url"})
          .Msgf("[%s] request invalid", ext.Identity.c_str());
    }
  });
}

void Downloader::triggerOnError(const TaskPtr& t, const Error& err) {
  if (extensions_->Snapshot().empty()) return;
  auto task = std::make_shared<ExtensionTask>(this, t, /*starting=*/false);
  TriggerRun run{
      .event = kOnError, .ctx = {{"task", task->Record()}}, .task = task, .failure = err};
  (void)doTrigger(run, nullptr);
}

void Downloader::triggerOnDone(const TaskPtr& t) {
  if (extensions_->Snapshot().empty()) return;
  auto task = std::make_shared<ExtensionTask>(this, t, /*starting=*/false);
  TriggerRun run{
      .event = kOnDone, .ctx = {{"task", task->Record()}}, .task = task, .failure = std::nullopt};
  (void)doTrigger(run, nullptr);
}

}  // namespace norvane::download
