// Host records as scripts see them. One rule for every host object:
// a field is visible under its JSON name (and hidden when it has none), a
// method under its name with the first letter in lower case (`Append` is
// `append`), and an embedded record's fields and methods are the outer
// object's own (a HostType embeds another type's members).
//
// A HostType is built once per C++ type and is immutable afterwards, so it
// may be shared by every thread. A HostObject belongs to the script object
// that wraps it and is used on that engine's loop thread only; it is freed
// when the script object is collected or its context is destroyed.
// Fields are live accessors (own, enumerable properties, so JSON.stringify
// and Object.keys show them); methods sit on one prototype per type and
// context. Properties a type does not name are ordinary script properties.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvane/engine/js.h"

namespace norvane::engine {

class HostObject;

// "SetRequestHeader" → "setRequestHeader".
std::string MethodName(std::string_view name);

class HostType {
 public:
  // self is the script object of the record.
  using Getter = std::function<JSValueRef(HostObject&, JSContextRef, JSObjectRef self)>;
  // Receives the assigned value as the call's first argument.
  using Setter = std::function<void(HostObject&, Call&)>;
  using Method = std::function<JSValueRef(HostObject&, Call&)>;

  struct FieldDef {
    std::string name;
    Getter get;
    Setter set;  // empty: read-only, assignments are ignored
  };
  struct MethodDef {
    std::string name;
    Method call;
  };

  explicit HostType(std::string class_name) : class_name_(std::move(class_name)) {}

  // A field under its JSON name.
  HostType& Field(std::string json_name, Getter get, Setter set = {});
  // A method under MethodName(name).
  HostType& Fn(std::string_view name, Method call);
  // The members of an embedded record; its methods receive the outer object,
  // which must derive from the embedded record's class.
  HostType& Embed(const HostType& inner);

  // Typed shorthands for a class T derived from HostObject.
  template <class T>
  HostType& Fn(std::string_view name, JSValueRef (T::*m)(Call&)) {
    return Fn(name, [m](HostObject& o, Call& c) { return (static_cast<T&>(o).*m)(c); });
  }

  const std::string& class_name() const { return class_name_; }
  const FieldDef* FindField(std::string_view name) const;
  const std::vector<FieldDef>& fields() const { return fields_; }
  const std::vector<MethodDef>& methods() const { return methods_; }

 private:
  std::string class_name_;
  std::vector<FieldDef> fields_;
  std::vector<MethodDef> methods_;
};

class HostObject : public std::enable_shared_from_this<HostObject> {
 public:
  virtual ~HostObject() = default;
  virtual const HostType& Shape() const = 0;
  // The host error this object stands for when a script throws it or
  // rejects a promise with it (a MessageError does); none for most objects.
  virtual std::optional<Error> AsError() const { return std::nullopt; }
};

// A script object for obj with the type's prototype of this context, or
// with proto when one is given (a script constructor's prototype).
JSObjectRef Wrap(JSContextRef ctx, std::shared_ptr<HostObject> obj, JSValueRef proto = nullptr);

// The host object behind value, or null when value wraps none.
std::shared_ptr<HostObject> Unwrap(JSContextRef ctx, JSValueRef value);
template <class T>
std::shared_ptr<T> UnwrapAs(JSContextRef ctx, JSValueRef value) {
  return std::dynamic_pointer_cast<T>(Unwrap(ctx, value));
}

// The prototype holding type's methods in this context (made once).
JSObjectRef TypePrototype(JSContextRef ctx, const HostType& type);

// A script constructor named after the type: `new C(...)` calls make with
// the call (its `self` is undefined) and wraps the result with
// new.target.prototype, so instanceof and script subclasses work. Called
// without new it throws a TypeError. make may throw through the call and
// answer null.
using HostFactory = std::function<std::shared_ptr<HostObject>(Call&)>;
JSObjectRef MakeConstructor(JSContextRef ctx, const HostType& type, HostFactory make);

// A plain object tied to owner that scripts cannot reach (kept in a weak
// map of the context): where host objects keep the script values they hold,
// so that the collector sees them and nothing needs manual protection.
JSObjectRef HiddenSlot(JSContextRef ctx, JSObjectRef owner);

}  // namespace norvane::engine
