// MessageError: a script-visible error whose host error is exactly its
// message (kind kScriptMessage, no stack). Scripts make it with
// `new MessageError(message)`; its method `error` answers the message.
//
// Owned by its script object; used on the engine's loop thread only.
#pragma once

#include <string>

#include "norvane/engine/host_object.h"

namespace norvane::engine {

class MessageError : public HostObject {
 public:
  explicit MessageError(std::string message) : Message(std::move(message)) {}

  std::string Message;  // "message"

  static const HostType& HostTypeOf();
  const HostType& Shape() const override { return HostTypeOf(); }
  std::optional<Error> AsError() const override {
    return Error{ErrorKind::kScriptMessage, Message};
  }

  // Installs the global constructor; its prototype inherits Error.prototype
  // so that String(e) and `instanceof Error` behave as for errors.
  static Status Install(JSContextRef ctx);
};

}  // namespace norvane::engine
