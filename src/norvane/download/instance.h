// Instance: what one extension's script sees as the global `kestrel` —
// `events` (onResolve, onStart, onError, onDone register the handler of
// that event), `info` (identity, name, author, title, version), `logger`
// (debug, info, warn, error into the extension log as "[identity] text";
// debug only in development mode), `settings` (the current values, typed)
// and `storage` (ContextStorage).
//
// Made per script run, for that run's engine, on the thread that drives the
// engine; the handlers live in the interpreter (a hidden slot of its global
// object) and go with it.
#pragma once

#include <string_view>

#include "norvane/download/context_storage.h"
#include "norvane/engine/engine.h"
#include "norvane/extension/extension.h"
#include "norvane/logger/logger.h"

namespace norvane::download {

class Instance {
 public:
  // Sets the global `kestrel` of e for ext.
  [[nodiscard]] static Result<Instance> Inject(engine::Engine& e, const extension::Extension& ext,
                                               logger::Logger log, ContextStorage storage);

  // The function the script registered for the event, or an empty value.
  engine::Value Handler(std::string_view event) const;

 private:
  explicit Instance(engine::Value kestrel) : kestrel_(std::move(kestrel)) {}
  engine::Value kestrel_;  // keeps the interpreter's context for Handler
};

// The text forms of script values joined with single blanks, as the
// extension logger writes them: texts as they are, plain objects and arrays
// as JSON, anything else as String() makes it.
std::string JoinValues(JSContextRef ctx, std::span<const JSValueRef> values);

}  // namespace norvane::download
