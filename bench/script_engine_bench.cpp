// Cost of one extension hook run: a fresh engine (with the compatibility
// script), a 20-line hook script that registers a handler, and the call of
// that handler, which awaits one resolved promise. Prints median and p99
// time and the resident memory after 1, 100 and every further 100 runs
// (flat after the first hundred means nothing leaks per run).
//
//   build/script_engine_bench [runs] [--thread-per-run]
//
// With --thread-per-run every run has a thread of its own, as hook runs do
// on the engine's short job threads. The interpreter keeps about 1 KB per
// interpreter made on a thread (timers of its per-thread run loop) until that
// thread ends, so one thread making every engine grows by that much a run.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "norvane/engine/engine.h"

namespace {

constexpr const char* kHook = R"(
const handlers = {};
const kestrel = {events: {onResolve(fn) { handlers.onResolve = fn; }}};
kestrel.events.onResolve(async function (ctx) {
  const url = new URL(ctx.req.url);
  const params = new URLSearchParams(url.search);
  params.set('token', 'abc');
  url.search = params.toString();
  const value = await Promise.resolve(url.href);
  ctx.req.url = value;
  ctx.req.labels = Object.assign({}, ctx.req.labels, {seen: '1'});
  if (!ctx.req.url.startsWith('http')) {
    throw new MessageError('bad url');
  }
  return ctx.req;
});
globalThis.__hook = handlers.onResolve;
)";

long RssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// One hook run; its time in milliseconds, or a negative number when it failed.
double HookRun(int i) {
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  auto engine = norvane::engine::Engine::NewEngine();
  if (!engine->RunString(kHook)) return -1;
  auto fn = engine->RunString("__hook");
  std::vector<norvane::engine::Value> args{
      engine->FromJson({{"req", {{"url", "http://example.com/a?b=1"}}}})};
  auto r = fn ? engine->CallFunction(*fn, args)
              : norvane::Result<norvane::engine::Value>(std::unexpected(fn.error()));
  if (!r || r->ToJson()["url"] != "http://example.com/a?b=1&token=abc") {
    std::fprintf(stderr, "run %d failed: %s\n", i,
                 r ? r->ToJson().dump().c_str() : r.error().message.c_str());
    return -1;
  }
  engine->Close();
  engine.reset();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 1000;
  const bool thread_per_run = argc > 2 && std::string(argv[2]) == "--thread-per-run";
  std::vector<double> ms;
  ms.reserve(runs);
  for (int i = 0; i < runs; ++i) {
    double took = 0;
    if (thread_per_run) {
      std::thread([&] { took = HookRun(i); }).join();
    } else {
      took = HookRun(i);
    }
    if (took < 0) return 1;
    ms.push_back(took);
    if (i == 0 || (i + 1) % 100 == 0) {
      std::printf("after %4d runs: RSS %ld KiB, malloc in use %zu KiB\n", i + 1, RssKiB(),
                  mallinfo2().uordblks / 1024);
    }
  }
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  std::printf("runs %d: first %.2f ms, median %.2f ms, p99 %.2f ms, max %.2f ms\n", runs, ms[0],
              sorted[sorted.size() / 2],
              sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)], sorted.back());
  return 0;
}
