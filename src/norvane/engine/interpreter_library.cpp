/*
 * Defines the interpreter's C functions under their own names, so the engine's ordinary calls link
 * to these definitions and not to the library. The first call to a forwarder asks RealFunction for
 * the address of the same-named function, which goes through InterpreterSymbol to
 * InterpreterLibrary and loads the library if that has not happened yet. The forwarder then keeps
 * the address in a static of its own and passes its arguments straight on. Failing to load the
 * library or to find a forwarded function ends the process, whereas a direct InterpreterSymbol
 * lookup reports a missing name as null.
 */
#include "norvane/engine/interpreter_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace norvane::engine {

namespace {
// A bare file name without a slash, so the dynamic loader looks for it along its usual search
// path. The same text appears in both failure messages below.
constexpr const char* kLibrary = "libjavascriptcoregtk-4.1.so.0";
}  // namespace

// The handle is a function-local static, so C++ runs the loading step once even when several
// threads arrive together; the others wait until it has finished. The handle is not closed here,
// which matters because the forwarders keep raw addresses into the library for the rest of the
// process.
void* InterpreterLibrary() {
  // Global, so that symbols the library exports but does not declare are
  // found by name as well.
  static void* const handle = [] {
    // RTLD_NOW resolves the library's undefined functions during the load. An incomplete set of
    // dependencies therefore shows up here, with a reason from dlerror, and not in the middle of a
    // running script.
    void* h = ::dlopen(kLibrary, RTLD_NOW | RTLD_GLOBAL);
    // Callers rely on never getting a null handle. On glibc a null handle given to dlsym means the
    // default search order, which could find the forwarder itself in place of the library's
    // function and make it call itself without end.
    if (h == nullptr) {
      // dlerror has to be read before any other dl call, since it describes the latest failure and
      // is cleared by reading.
      std::fprintf(stderr, "cannot load the script interpreter %s: %s\n", kLibrary, ::dlerror());
      std::abort();
    }
    return h;
  }();
  return handle;
}

// Searching through the library's handle, and not through the global scope, is what finds the real
// function although this program defines the same name. The name is matched exactly as exported,
// so a C++ function needs its mangled form, as JobGate passes. Nothing checks the type behind the
// address: the caller must cast it to the right signature. Null leaves the decision to the caller,
// and JobGate then simply stays open.
void* InterpreterSymbol(const char* name) { return ::dlsym(InterpreterLibrary(), name); }

namespace {

// The real function behind one forwarder, looked up once.
void* RealFunction(const char* name) {
  void* fn = InterpreterSymbol(name);
  // A forwarder has no common way to report failure to its caller, because return types range from
  // void and double to object references. Stopping here names the function that is absent, where
  // calling through a null pointer would crash without a word. The check happens on a function's
  // first call, so one the library lacks goes unnoticed until it is used.
  if (fn == nullptr) {
    std::fprintf(stderr, "the script interpreter %s lacks %s\n", kLibrary, name);
    std::abort();
  }
  return fn;
}

}  // namespace
}  // namespace norvane::engine

// Each forwarder has the exact signature of the library's declaration.
#define FORWARD(ret, name, params, args)                                         \
  ret name params {                                                              \
    static const auto real =                                                     \
        reinterpret_cast<decltype(&name)>(norvane::engine::RealFunction(#name)); \
    return real args;                                                            \
  }

extern "C" {
// This line becomes a function whose static `real` holds RealFunction("JSClassCreate") cast to
// decltype(&JSClassCreate), and whose body returns real(definition). Parameters and arguments are
// each wrapped in parentheses so that their commas do not split the macro's arguments. The
// argument list must repeat the parameters in the same order: two neighbours of one type, if
// swapped, would still compile. Void functions fit the same pattern, as C++ allows returning a
// void expression. A newly used library function needs a line of its own in this block.
FORWARD(JSClassRef, JSClassCreate, (const JSClassDefinition* definition), (definition))
FORWARD(JSGlobalContextRef, JSContextGetGlobalContext, (JSContextRef ctx), (ctx))
FORWARD(JSObjectRef, JSContextGetGlobalObject, (JSContextRef ctx), (ctx))
FORWARD(JSContextGroupRef, JSContextGroupCreate, (void), ())
FORWARD(void, JSContextGroupRelease, (JSContextGroupRef group), (group))
FORWARD(void, JSContextGroupSetExecutionTimeLimit,
        (JSContextGroupRef group, double limit, JSShouldTerminateCallback callback, void* context),
        (group, limit, callback, context))
FORWARD(JSValueRef, JSEvaluateScript,
        (JSContextRef ctx, JSStringRef script, JSObjectRef thisObject, JSStringRef sourceURL,
         int startingLineNumber, JSValueRef* exception),
        (ctx, script, thisObject, sourceURL, startingLineNumber, exception))
FORWARD(JSGlobalContextRef, JSGlobalContextCreateInGroup,
        (JSContextGroupRef group, JSClassRef globalObjectClass), (group, globalObjectClass))
FORWARD(void, JSGlobalContextRelease, (JSGlobalContextRef ctx), (ctx))
FORWARD(JSGlobalContextRef, JSGlobalContextRetain, (JSGlobalContextRef ctx), (ctx))
FORWARD(JSObjectRef, JSObjectCallAsConstructor,
        (JSContextRef ctx, JSObjectRef object, size_t argumentCount, const JSValueRef arguments[],
         JSValueRef* exception),
        (ctx, object, argumentCount, arguments, exception))
FORWARD(JSValueRef, JSObjectCallAsFunction,
        (JSContextRef ctx, JSObjectRef object, JSObjectRef thisObject, size_t argumentCount,
         const JSValueRef arguments[], JSValueRef* exception),
        (ctx, object, thisObject, argumentCount, arguments, exception))
FORWARD(JSPropertyNameArrayRef, JSObjectCopyPropertyNames, (JSContextRef ctx, JSObjectRef object),
        (ctx, object))
FORWARD(bool, JSObjectDeleteProperty,
        (JSContextRef ctx, JSObjectRef object, JSStringRef propertyName, JSValueRef* exception),
        (ctx, object, propertyName, exception))
FORWARD(size_t, JSObjectGetArrayBufferByteLength,
        (JSContextRef ctx, JSObjectRef object, JSValueRef* exception), (ctx, object, exception))
FORWARD(void*, JSObjectGetArrayBufferBytesPtr,
        (JSContextRef ctx, JSObjectRef object, JSValueRef* exception), (ctx, object, exception))
FORWARD(void*, JSObjectGetPrivate, (JSObjectRef object), (object))
FORWARD(JSValueRef, JSObjectGetProperty,
        (JSContextRef ctx, JSObjectRef object, JSStringRef propertyName, JSValueRef* exception),
        (ctx, object, propertyName, exception))
FORWARD(JSObjectRef, JSObjectGetTypedArrayBuffer,
        (JSContextRef ctx, JSObjectRef object, JSValueRef* exception), (ctx, object, exception))
FORWARD(size_t, JSObjectGetTypedArrayByteLength,
        (JSContextRef ctx, JSObjectRef object, JSValueRef* exception), (ctx, object, exception))
FORWARD(size_t, JSObjectGetTypedArrayByteOffset,
        (JSContextRef ctx, JSObjectRef object, JSValueRef* exception), (ctx, object, exception))
FORWARD(void*, JSObjectGetTypedArrayBytesPtr,
        (JSContextRef ctx, JSObjectRef object, JSValueRef* exception), (ctx, object, exception))
FORWARD(bool, JSObjectHasProperty, (JSContextRef ctx, JSObjectRef object, JSStringRef propertyName),
        (ctx, object, propertyName))
FORWARD(bool, JSObjectIsConstructor, (JSContextRef ctx, JSObjectRef object), (ctx, object))
FORWARD(bool, JSObjectIsFunction, (JSContextRef ctx, JSObjectRef object), (ctx, object))
FORWARD(JSObjectRef, JSObjectMake, (JSContextRef ctx, JSClassRef jsClass, void* data),
        (ctx, jsClass, data))
FORWARD(JSObjectRef, JSObjectMakeArray,
        (JSContextRef ctx, size_t argumentCount, const JSValueRef arguments[],
         JSValueRef* exception),
        (ctx, argumentCount, arguments, exception))
FORWARD(JSObjectRef, JSObjectMakeError,
        (JSContextRef ctx, size_t argumentCount, const JSValueRef arguments[],
         JSValueRef* exception),
        (ctx, argumentCount, arguments, exception))
FORWARD(JSObjectRef, JSObjectMakeFunctionWithCallback,
        (JSContextRef ctx, JSStringRef name, JSObjectCallAsFunctionCallback callAsFunction),
        (ctx, name, callAsFunction))
FORWARD(JSObjectRef, JSObjectMakeTypedArray,
        (JSContextRef ctx, JSTypedArrayType arrayType, size_t length, JSValueRef* exception),
        (ctx, arrayType, length, exception))
FORWARD(bool, JSObjectSetPrivate, (JSObjectRef object, void* data), (object, data))
FORWARD(void, JSObjectSetProperty,
        (JSContextRef ctx, JSObjectRef object, JSStringRef propertyName, JSValueRef value,
         JSPropertyAttributes attributes, JSValueRef* exception),
        (ctx, object, propertyName, value, attributes, exception))
FORWARD(void, JSObjectSetPrototype, (JSContextRef ctx, JSObjectRef object, JSValueRef value),
        (ctx, object, value))
FORWARD(void, JSPropertyNameAccumulatorAddName,
        (JSPropertyNameAccumulatorRef accumulator, JSStringRef propertyName),
        (accumulator, propertyName))
FORWARD(size_t, JSPropertyNameArrayGetCount, (JSPropertyNameArrayRef array), (array))
FORWARD(JSStringRef, JSPropertyNameArrayGetNameAtIndex,
        (JSPropertyNameArrayRef array, size_t index), (array, index))
FORWARD(void, JSPropertyNameArrayRelease, (JSPropertyNameArrayRef array), (array))
FORWARD(JSStringRef, JSStringCreateWithCharacters, (const JSChar* chars, size_t numChars),
        (chars, numChars))
FORWARD(const JSChar*, JSStringGetCharactersPtr, (JSStringRef string), (string))
FORWARD(size_t, JSStringGetLength, (JSStringRef string), (string))
FORWARD(void, JSStringRelease, (JSStringRef string), (string))
FORWARD(JSStringRef, JSStringRetain, (JSStringRef string), (string))
FORWARD(JSStringRef, JSValueCreateJSONString,
        (JSContextRef ctx, JSValueRef value, unsigned indent, JSValueRef* exception),
        (ctx, value, indent, exception))
FORWARD(JSTypedArrayType, JSValueGetTypedArrayType,
        (JSContextRef ctx, JSValueRef value, JSValueRef* exception), (ctx, value, exception))
FORWARD(bool, JSValueIsBoolean, (JSContextRef ctx, JSValueRef value), (ctx, value))
FORWARD(bool, JSValueIsInstanceOfConstructor,
        (JSContextRef ctx, JSValueRef value, JSObjectRef constructor, JSValueRef* exception),
        (ctx, value, constructor, exception))
FORWARD(bool, JSValueIsNull, (JSContextRef ctx, JSValueRef value), (ctx, value))
FORWARD(bool, JSValueIsNumber, (JSContextRef ctx, JSValueRef value), (ctx, value))
FORWARD(bool, JSValueIsObject, (JSContextRef ctx, JSValueRef value), (ctx, value))
FORWARD(bool, JSValueIsObjectOfClass, (JSContextRef ctx, JSValueRef value, JSClassRef jsClass),
        (ctx, value, jsClass))
FORWARD(bool, JSValueIsString, (JSContextRef ctx, JSValueRef value), (ctx, value))
FORWARD(bool, JSValueIsUndefined, (JSContextRef ctx, JSValueRef value), (ctx, value))
FORWARD(JSValueRef, JSValueMakeBoolean, (JSContextRef ctx, bool boolean), (ctx, boolean))
FORWARD(JSValueRef, JSValueMakeFromJSONString, (JSContextRef ctx, JSStringRef string),
        (ctx, string))
FORWARD(JSValueRef, JSValueMakeNull, (JSContextRef ctx), (ctx))
FORWARD(JSValueRef, JSValueMakeNumber, (JSContextRef ctx, double number), (ctx, number))
FORWARD(JSValueRef, JSValueMakeString, (JSContextRef ctx, JSStringRef string), (ctx, string))
FORWARD(JSValueRef, JSValueMakeUndefined, (JSContextRef ctx), (ctx))
FORWARD(void, JSValueProtect, (JSContextRef ctx, JSValueRef value), (ctx, value))
FORWARD(bool, JSValueToBoolean, (JSContextRef ctx, JSValueRef value), (ctx, value))
FORWARD(double, JSValueToNumber, (JSContextRef ctx, JSValueRef value, JSValueRef* exception),
        (ctx, value, exception))
FORWARD(JSObjectRef, JSValueToObject, (JSContextRef ctx, JSValueRef value, JSValueRef* exception),
        (ctx, value, exception))
FORWARD(JSStringRef, JSValueToStringCopy,
        (JSContextRef ctx, JSValueRef value, JSValueRef* exception), (ctx, value, exception))
FORWARD(void, JSValueUnprotect, (JSContextRef ctx, JSValueRef value), (ctx, value))
}

#undef FORWARD
