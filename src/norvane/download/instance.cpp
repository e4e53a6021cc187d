/*
 * Builds the `kestrel` object a script talks to and finds the handlers that the script registered
 * on it. Inject assembles the members first and sets the global last, handing back an Instance
 * only when that succeeded. The two directions meet in one hidden object reached from the
 * interpreter's global: a call such as `kestrel.events.onStart(f)` writes f there under the name
 * "onStart", and Handler reads it by that same name. So Inject has to come before the script, and
 * Handler after the script has registered its functions.
 */
#include "norvane/download/instance.h"

#include <memory>

#include "norvane/engine/js.h"

namespace norvane::download {
namespace {

using engine::Call;
using engine::MakeFunction;
using engine::SetProperty;

// Each name is both the property the script calls and the key its handler is kept under, so
// Handler must be asked for "onStart", not "start".
constexpr std::string_view kEvents[] = {"onResolve", "onStart", "onError", "onDone"};

// A value's text form for the log.
std::string TextOf(JSContextRef ctx, JSValueRef v) {
  // Strings leave early because their JSON form would carry quotes and escapes into the log.
  if (JSValueIsString(ctx, v)) return engine::ValueText(ctx, v);
  JSObjectRef o = engine::AsObject(ctx, v);
  // JSON has no form for a function, and an ordinary Error would come out as {} since its message
  // is not enumerable; both use their string form instead.
  if (o && !JSObjectIsFunction(ctx, o) && !engine::IsInstanceOf(ctx, v, "Error")) {
    JSValueRef exc = nullptr;
    // Serialising can fail, for instance on an object that contains itself. The exception is
    // caught in exc and dropped, and the value falls through to its plain text form.
    if (JSStringRef s = JSValueCreateJSONString(ctx, v, 0, &exc)) {
      return engine::JsString(s).Utf8();
    }
  }
  return engine::ValueText(ctx, v);
}

// Where the registered handlers are kept: out of the script's reach, and
// found again whatever the script did to `kestrel`.
JSObjectRef HandlerSlot(JSContextRef ctx) {
  JSObjectRef global = engine::GlobalObject(ctx);
  JSObjectRef slot = engine::HiddenSlot(ctx, global);
  // Created on first use, whether by a registration or by Handler; later calls get the same
  // object, so the handlers of different events gather in one place.
  JSObjectRef events = engine::AsObject(ctx, engine::GetProperty(ctx, slot, "kestrel.events"));
  if (events) return events;
  events = JSObjectMake(ctx, nullptr, nullptr);
  SetProperty(ctx, slot, "kestrel.events", events);
  return events;
}

JSObjectRef MakeEvents(JSContextRef ctx) {
  JSObjectRef events = JSObjectMake(ctx, nullptr, nullptr);
  for (std::string_view name : kEvents) {
    SetProperty(ctx, events, name,
                MakeFunction(ctx,
                             [name = std::string(name)](Call& c) -> JSValueRef {
                               if (!engine::IsFunction(c.ctx, c.Arg(0))) {
                                 return c.Throw("TypeError", name + " expects a function");
                               }
                               // Registering again for the same event replaces the earlier
                               // function; there is one handler per event, not a list.
                               SetProperty(c.ctx, HandlerSlot(c.ctx), name, c.Arg(0));
                               return c.Undefined();
                             }),
                kJSPropertyAttributeDontEnum);
  }
  return events;
}

JSObjectRef MakeLogger(JSContextRef ctx, const extension::Extension& ext, logger::Logger log) {
  JSObjectRef out = JSObjectMake(ctx, nullptr, nullptr);
  struct Level {
    const char* name;
    logger::Level level;
  };
  for (const Level l :
       {Level{"debug", logger::Level::kDebug}, Level{"info", logger::Level::kInfo},
        Level{"warn", logger::Level::kWarn}, Level{"error", logger::Level::kError}}) {
    // Decided once, when the logger is built. Outside development mode `debug` still exists and
    // can be called, but it returns before its arguments are turned into text.
    const bool silent = l.level == logger::Level::kDebug && !ext.DevMode;
    SetProperty(ctx, out, l.name,
                MakeFunction(ctx,
                             [log, level = l.level, silent, id = ext.Identity](Call& c) {
                               if (!silent) {
                                 // Script text is passed as an argument, never as the format, so a
                                 // percent sign in it stays literal. With identity "x", info("a",
                                 // {b: 1}) logs [x] a {"b":1}.
                                 log.WithLevel(level).Msgf("[%s] %s", id.c_str(),
                                                           JoinValues(c.ctx, c.args).c_str());
                               }
                               return c.Undefined();
                             }),
                kJSPropertyAttributeDontEnum);
  }
  return out;
}

JSObjectRef MakeStorage(JSContextRef ctx, ContextStorage storage) {
  // The five functions below share this one store, which lives as long as the last of them.
  auto s = std::make_shared<ContextStorage>(std::move(storage));
  JSObjectRef out = JSObjectMake(ctx, nullptr, nullptr);
  const auto fn = [&](const char* name, engine::HostFunction f) {
    SetProperty(ctx, out, name, MakeFunction(ctx, std::move(f)), kJSPropertyAttributeDontEnum);
  };
  fn("get", [s](Call& c) -> JSValueRef {
    auto v = s->Get(c.Text(0));
    // A key without a value gives null, so the script can tell it from a stored empty text.
    return v ? engine::MakeString(c.ctx, *v) : JSValueMakeNull(c.ctx);
  });
  fn("set", [s](Call& c) {
    s->Set(c.Text(0), c.Text(1));
    return c.Undefined();
  });
  fn("remove", [s](Call& c) {
    s->Remove(c.Text(0));
    return c.Undefined();
  });
  fn("keys", [s](Call& c) -> JSValueRef {
    std::vector<JSValueRef> items;
    for (const auto& k : s->Keys()) items.push_back(engine::MakeString(c.ctx, k));
    return JSObjectMakeArray(c.ctx, items.size(), items.data(), nullptr);
  });
  fn("clear", [s](Call& c) {
    s->Clear();
    return c.Undefined();
  });
  return out;
}

}  // namespace

std::string JoinValues(JSContextRef ctx, std::span<const JSValueRef> values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ' ';
    out += TextOf(ctx, values[i]);
  }
  return out;
}

Result<Instance> Instance::Inject(engine::Engine& e, const extension::Extension& ext,
                                  logger::Logger log, ContextStorage storage) {
  JSContextRef ctx = e.Runtime().Context();
  JSObjectRef kestrel = JSObjectMake(ctx, nullptr, nullptr);
  JSObjectRef events = MakeEvents(ctx);
  json::Json info = {{"identity", ext.Identity},
                     {"name", ext.Name},
                     {"author", ext.Author},
                     {"title", ext.Title},
                     {"version", ext.Version}};
  // Starts as an object because a default Json is null; an extension without settings then still
  // shows the script {}.
  json::Json settings = json::Json::object();
  for (const auto& [name, value] : extension::parseSettings(ext.Settings)) settings[name] = value;
  SetProperty(ctx, kestrel, "events", events);
  SetProperty(ctx, kestrel, "info", engine::FromJson(ctx, info));
  SetProperty(ctx, kestrel, "logger", MakeLogger(ctx, ext, std::move(log)));
  SetProperty(ctx, kestrel, "settings", engine::FromJson(ctx, settings));
  SetProperty(ctx, kestrel, "storage", MakeStorage(ctx, std::move(storage)));
  if (Status s = e.SetGlobal("kestrel", engine::Value(ctx, kestrel)); !s) {
    return std::unexpected(s.error());
  }
  return Instance(engine::Value(ctx, kestrel));
}

engine::Value Instance::Handler(std::string_view event) const {
  JSContextRef ctx = kestrel_.context();
  if (!ctx) return {};
  JSValueRef fn = engine::GetProperty(ctx, HandlerSlot(ctx), event);
  // Registration accepts functions only, so this is reached for an event without a handler or a
  // name that is not in kEvents.
  if (!engine::IsFunction(ctx, fn)) return {};
  return engine::Value(ctx, fn);
}

}  // namespace norvane::download
