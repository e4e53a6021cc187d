// FormData: a map from name to one script value (typically a text or a
// File); append and set both replace, getAll answers a list of one element.
// The values live in the object's hidden slot, so the collector keeps them
// alive as long as the form.
//
// Owned by its script object; used on the engine's loop thread only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "norvane/engine/host_object.h"

namespace norvane::engine {

class FormData : public HostObject {
 public:
  static const HostType& HostTypeOf();
  const HostType& Shape() const override { return HostTypeOf(); }
  static Status Install(JSContextRef ctx);

  // The entries of the form object in script (order not fixed).
  static std::vector<std::pair<std::string, JSValueRef>> Entries(JSContextRef ctx,
                                                                 JSObjectRef form);
};

}  // namespace norvane::engine
