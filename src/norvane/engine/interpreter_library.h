// The script interpreter's library (JavaScriptCore) is loaded on the first
// call into it rather than when the process starts: a process that never
// runs a script (a headless run with no extension) keeps the library, ICU
// and GLib out of its memory and its start-up. Every function of the
// library the engine calls is defined here as a forwarder that loads the
// library once (thread-safe) and calls the real function.
//
// A missing library is a broken installation: the first call ends the
// process with a message naming the library.
#pragma once

#include <JavaScriptCore/JavaScript.h>

// The interpreter's watchdog. The library exports these functions but
// declares them only in a header that is not installed.
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   JSShouldTerminateCallback callback,
                                                   void* context);
}

namespace norvane::engine {

// The loaded library's handle (loaded now if it was not yet).
void* InterpreterLibrary();

// The address of one of the library's exported symbols, or null.
void* InterpreterSymbol(const char* name);

}  // namespace norvane::engine
