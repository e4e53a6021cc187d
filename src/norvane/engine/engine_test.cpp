/*
 * Runs scripts in prepared engines through the public interface and compares the value as JSON, or
 * the error by its text and kind. Table tests take a fresh engine per case, so one script's
 * globals cannot disturb the next; tests that call one engine several times rely on globals the
 * earlier call left behind. Further tests cover the time and memory limits, closing from another
 * thread, the release of host records and engines running in parallel. Elapsed times are checked
 * with slack, since timers and threads are not exact.
 */
#include "norvane/engine/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace norvane::engine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Leaves the proxy unset and the memory limit at its default; only the time limit varies between
// callers.
std::unique_ptr<Engine> New(std::chrono::milliseconds limit = kDefaultTimeLimit) {
  EngineOptions o;
  o.time_limit = limit;
  return Engine::NewEngine(o);
}

// Script → the JSON of RunString's value.
struct ValueCase {
  const char* name;
  const char* script;
  // JSON has no undefined, so the case that yields undefined expects null.
  json::Json want;
};

// The completion value is fixed when the script's first entry ends, so a timer that later changes
// x does not alter 'sync'. The case for the globals answers the names that are missing, so a
// failure prints them. In the timer arguments case 2 and 3 are handed to the callback, giving 5.
TEST(EngineTest, RunStringAnswersTheCompletionValue) {
  const ValueCase cases[] = {
      {"number", "42", 42},
      {"text", "'a' + 'b'", "ab"},
      {"object", "({a: [1, 'x', null]})", json::Json::parse(R"({"a":[1,"x",null]})")},
      {"resolved promise", "Promise.resolve(7)", 7},
      {"async function", "(async () => { await null; return 'done'; })()", "done"},
      {"timer then value", "let x = 1; setTimeout(() => { x = 2; }, 10); 'sync'", "sync"},
      {"undefined", "undefined", nullptr},
      {"every global",
       R"(['require','console','setTimeout','setInterval','setImmediate','clearTimeout',
         'clearInterval','clearImmediate','__kestrel_create_vm','URL','URLSearchParams','MessageError','File',
         'FormData','ProgressEvent','XMLHttpRequest','Blob','crypto','TextEncoder','TextDecoder','fetch','Headers',
         'Request','Response'].filter(n => typeof globalThis[n] === 'undefined'))",
       json::Json::array()},
      {"global and window", "global === globalThis && window === globalThis", true},
      {"location", "location instanceof URL && location.href", "http://localhost/"},
      {"fetch is a function", "typeof fetch", "function"},
      {"interval cleared by itself",
       "let n = 0; const t = setInterval(() => { if (++n === 3) clearInterval(t); }, 1); 'ok'",
       "ok"},
      {"timer arguments", "new Promise(r => setTimeout((a, b) => r(a + b), 1, 2, 3))", 5},
      {"immediate before later timer",
       "new Promise(r => { const o = []; setTimeout(() => { o.push('t'); r(o); }, 5); "
       "setImmediate(() => o.push('i')); })",
       json::Json::parse(R"(["i","t"])")},
  };
  for (const auto& c : cases) {
    auto e = New();
    auto v = e->RunString(c.script);
    ASSERT_TRUE(v) << c.name << ": " << v.error().message;
    EXPECT_EQ(v->ToJson(), c.want) << c.name;
  }
}

TEST(EngineTest, RunStringWaitsForTimersBeforeAnsweringAPlainValue) {
  auto e = New();
  const auto t0 = Clock::now();
  auto v =
      e->RunString("globalThis.hit = false; setTimeout(() => { globalThis.hit = true; }, 150); 1");
  ASSERT_TRUE(v);
  // Ten milliseconds below the timer's 150, as slack for clock rounding.
  EXPECT_GE(Clock::now() - t0, 140ms);
  // The first script ended in 1, so true here can only come from its timer having fired before
  // that run returned.
  EXPECT_EQ(e->RunString("hit")->ToJson(), true);
}

TEST(EngineTest, PromiseSettledByATimerIsAwaitedAndAnEndlessIntervalAbandoned) {
  auto e = New();
  const auto t0 = Clock::now();
  auto v = e->RunString(R"(
    let ticks = 0;
    setInterval(() => { ticks++; }, 5);
    new Promise(resolve => setTimeout(() => resolve('late'), 300)))");
  const auto took = Clock::now() - t0;
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(v->ToJson(), "late");
  // The reaction stops the loop in the entry that settles the promise; the
  // pending interval would otherwise hold the run to its limit (an error).
  EXPECT_GE(took, 290ms);
  // The interval no longer runs between calls.
  const auto before = e->RunString("ticks")->ToJson().get<int>();
  // At 5 ms a live interval would be due about six times in this pause, and the second read is
  // itself a run in which it could fire.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(e->RunString("ticks")->ToJson().get<int>(), before);
}

// With no timer pending nothing can settle the promise, so the loop runs dry instead of waiting
// for the time limit.
TEST(EngineTest, APromiseThatNeverSettlesGivesNoValueAndNoError) {
  auto e = New();
  auto v = e->RunString("new Promise(() => {})");
  ASSERT_TRUE(v);
  // An empty Value holds no script value at all; the result still counts as a success.
  EXPECT_TRUE(v->empty());
}

// Script → the error text RunString answers.
struct ErrorCase {
  const char* name;
  const char* script;
  // A prefix, because an Error's text goes on after its first line, as the newline in the 'boom'
  // case shows.
  std::string want_prefix;
  // Only a MessageError is expected to give kScriptMessage, whether it is thrown, rejected at once
  // or rejected from a timer; the other cases keep this default.
  ErrorKind kind = ErrorKind::kGeneric;
};

// The throwing timer case has the completion value 1 and still fails, because an error in a timer
// callback ends the run. The two require cases show that modules for files and processes cannot be
// loaded.
TEST(EngineTest, FailuresBecomeErrors) {
  const ErrorCase cases[] = {
      {"syntax error", "let = ;", "SyntaxError:"},
      {"thrown Error", "throw new TypeError('bad thing')", "TypeError: bad thing"},
      {"thrown text", "throw 'plain text'", "plain text"},
      {"thrown object", "throw {code: 5}", "[object Object]"},
      {"thrown undefined", "throw undefined", "undefined"},
      {"thrown MessageError", "throw new MessageError('exactly this')", "exactly this",
       ErrorKind::kScriptMessage},
      {"rejected with MessageError", "Promise.reject(new MessageError('no way'))", "no way",
       ErrorKind::kScriptMessage},
      {"rejected later with MessageError",
       "new Promise((_, rej) => setTimeout(() => rej(new MessageError('later')), 20))", "later",
       ErrorKind::kScriptMessage},
      {"rejected with Error", "(async () => { throw new Error('boom') })()", "Error: boom\n"},
      {"rejected with text", "Promise.reject('why')", "why"},
      {"deep recursion", "(function f() { return f() + 1; })()",
       "RangeError: Maximum call stack size exceeded"},
      {"huge string", "'x'.repeat(2 ** 31)", "RangeError"},
      {"huge buffer", "new ArrayBuffer(2 ** 52)", "RangeError"},
      {"throwing timer", "setTimeout(() => { throw new Error('in timer') }, 1); 1",
       "Error: in timer"},
      {"unknown module", "require('fs')", "Error: Cannot find module 'fs'"},
      {"no process module", "require('child_process')", "Error: Cannot find module"},
  };
  for (const auto& c : cases) {
    auto e = New();
    auto v = e->RunString(c.script);
    ASSERT_FALSE(v) << c.name;
    EXPECT_TRUE(v.error().message.starts_with(c.want_prefix))
        << c.name << ": " << v.error().message;
    EXPECT_EQ(v.error().kind, c.kind) << c.name;
  }
}

TEST(EngineTest, MessageErrorTextIsExactlyItsMessage) {
  auto e = New();
  // The completion value here is the arrow function, not a promise, so this run succeeds; the
  // rejection arises only when CallFunction calls it.
  ASSERT_TRUE(e->RunString("globalThis.h = () => Promise.reject(new MessageError('Exact text'))"));
  auto fn = e->RunString("h");
  ASSERT_TRUE(fn);
  auto r = e->CallFunction(*fn);
  ASSERT_FALSE(r);
  // Compared whole, unlike the prefixes above: neither the class name nor a stack may be added.
  EXPECT_EQ(r.error().message, "Exact text");
  EXPECT_EQ(r.error().kind, ErrorKind::kScriptMessage);
  auto v = e->RunString(R"(const m = new MessageError('x'); const n = new MessageError();
    [m instanceof MessageError, m instanceof Error, m.message, m.error(), n.message, String(m)])");
  ASSERT_TRUE(v);
  // String(m) carries the class name although the engine's error text does not, and a MessageError
  // made without an argument has an empty message.
  EXPECT_EQ(v->ToJson(), json::Json::parse(R"([true, true, "x", "x", "", "MessageError: x"])"));
}

TEST(EngineTest, CallFunctionPassesArgumentsAndAwaits) {
  auto e = New();
  ASSERT_TRUE(
      e->RunString("globalThis.add = async (a, b) => { await new Promise(r => setTimeout(r, 5)); "
                   "return a.n + b; }"));
  auto fn = e->RunString("add");
  ASSERT_TRUE(fn);
  // Arguments are made in the same engine that receives them. The object's n is 40 and the second
  // argument 2, so the awaited sum is 42.
  std::vector<Value> args{e->FromJson({{"n", 40}}), e->FromJson(2)};
  auto r = e->CallFunction(*fn, args);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->ToJson(), 42);
  // The number 1 is no function; the call is refused before anything is invoked.
  auto none = e->CallFunction(e->FromJson(1));
  ASSERT_FALSE(none);
}

// The scripts overrun in different places: the first entry, a timer callback, promise jobs, or a
// loop kept alive by an interval. The one with try and catch must fail too, so a script cannot
// catch its own termination and carry on.
TEST(EngineTest, TimeLimitStopsEndlessCodeAndEndlessLoops) {
  const char* scripts[] = {
      "while (true) {}",
      "try { while (true) {} } catch (e) { 'caught' }",
      "setInterval(() => {}, 1); new Promise(() => {})",
      "setTimeout(() => { for (;;) {} }, 1); 1",
      "(async () => { await null; for (;;) {} })()",
      // Endless chains of promise jobs: each job is short, the chain is not.
      "(async () => { for (;;) await null; })()",
      "(function f() { return Promise.resolve().then(f); })()",
      "setTimeout(async () => { for (;;) await null; }, 1); new Promise(() => {})",
      "const spin = async () => { for (;;) await 0; }; Promise.all([spin(), spin(), spin()])",
  };
  for (const char* s : scripts) {
    auto e = New(300ms);
    const auto t0 = Clock::now();
    auto v = e->RunString(s);
    const auto took = Clock::now() - t0;
    ASSERT_FALSE(v) << s;
    // The text must name the time limit, so a script that failed for some other reason does not
    // pass.
    EXPECT_NE(v.error().message.find("time limit"), std::string::npos)
        << s << ": " << v.error().message;
    // Far above the 300 ms limit, so a slow machine passes while a run that is not cut off does
    // not.
    EXPECT_LT(took, 2s) << s;
    // The engine still answers afterwards.
    auto after = e->RunString("1 + 1");
    ASSERT_TRUE(after) << s;
    EXPECT_EQ(after->ToJson(), 2);
  }
}

// A value whose conversion runs endless code (a getter, toJSON) is
// converted outside any run; the watchdog still ends that code.
TEST(EngineTest, ConvertingAValueAfterItsRunIsBoundedToo) {
  // RunString returns these objects without touching their loops. ToJson sets off toJSON and the
  // getter, ToString sets off toString. What the conversions answer is ignored; the test asks only
  // that they return and that the engine still works.
  const char* scripts[] = {"({ toJSON() { for (;;) {} } })", "({ get x() { for (;;) {} } })",
                           "({ toString() { for (;;) {} } })"};
  for (const char* s : scripts) {
    auto e = New(300ms);
    auto v = e->RunString(s);
    ASSERT_TRUE(v) << s;
    (void)v->ToJson();
    (void)v->ToString();
    auto after = e->RunString("1 + 1");
    ASSERT_TRUE(after) << s;
    EXPECT_EQ(after->ToJson(), 2);
  }
}

// Memory that grows without bound ends the run long before its time does,
// whether one entry allocates on and on or many short ones do.
TEST(EngineTest, MemoryLimitStopsGrowingScripts) {
  // An array of 1 << 20 numbers takes about 8 MB at eight bytes each, so some sixteen of them
  // reach 128 MB. The outer array holds on to them, which keeps the collector from freeing any.
  const char* scripts[] = {
      "const keep = []; for (;;) keep.push(new Array(1 << 20).fill(1.5));",
      "const held = []; setInterval(() => held.push(new Array(1 << 20).fill(2.5)), 1); "
      "new Promise(() => {})",
  };
  for (const char* s : scripts) {
    EngineOptions o;
    // Long enough that memory runs out first; the 15 second bound below lies under it, so a run
    // ended by time would not pass.
    o.time_limit = 20s;
    o.memory_limit = std::size_t{128} << 20;
    auto e = Engine::NewEngine(o);
    const auto t0 = Clock::now();
    auto v = e->RunString(s);
    ASSERT_FALSE(v) << s;
    EXPECT_NE(v.error().message.find("memory limit of 128 MB"), std::string::npos)
        << s << ": " << v.error().message;
    EXPECT_LT(Clock::now() - t0, 15s) << s;
    auto after = e->RunString("1 + 1");
    ASSERT_TRUE(after) << s;
    EXPECT_EQ(after->ToJson(), 2);
  }
}

// The watchdog watches in slices shorter than a run's limit: code that
// outlasts a slice but not the limit finishes, endless code still ends at
// the limit.
TEST(EngineTest, CodeLongerThanAWatchdogSliceRunsToTheLimit) {
  auto e = New(3000ms);
  auto busy =
      e->RunString("const end = Date.now() + 1200; let n = 0; while (Date.now() < end) n++; n > 0");
  ASSERT_TRUE(busy) << busy.error().message;
  EXPECT_EQ(busy->ToJson(), true);
  // Waiting past a slice leaves later code its time too.
  auto late = e->RunString(
      "new Promise(r => setTimeout(() => { let s = 0; for (let i = 0; i < 1e6; i++) s += i % 3; "
      "r(s); }, 700))");
  ASSERT_TRUE(late) << late.error().message;
  // The remainders 0, 1, 2 add up to 3 in each of 333333 full groups, and the last i, 999999, adds
  // 0.
  EXPECT_EQ(late->ToJson(), 999999);
  const auto t0 = Clock::now();
  auto endless = e->RunString("while (true) {}");
  ASSERT_FALSE(endless);
  EXPECT_NE(endless.error().message.find("time limit of 3000 ms"), std::string::npos)
      << endless.error().message;
  // The two runs before took about 1.9 seconds on this same engine, yet this one gets nearly its
  // full three: the limit counts per run.
  EXPECT_GE(Clock::now() - t0, 2900ms);
}

// A host object whose fire() lets another thread go on.
class Signal : public HostObject {
 public:
  // A function-local static, so the type is built once, on first use, and shared by all signals.
  static const HostType& Type() {
    static const HostType type = [] {
      HostType t("Signal");
      // Registered as "Fire" but called from script as fire: host names appear there with a small
      // first letter.
      t.Fn("Fire", [](HostObject& o, Call& c) {
        static_cast<Signal&>(o).fired.count_down();
        return c.Undefined();
      });
      return t;
    }();
    return type;
  }
  const HostType& Shape() const override { return Type(); }
  // Counts down once only. A second fire() on the same signal would take the latch below zero,
  // which std::latch does not allow.
  std::latch fired{1};
};

// Close must arrive while the run is waiting on a timer. The script therefore sets its ten second
// timer first and fires the signal after it, and the other thread closes the engine only once the
// signal has come.
TEST(EngineTest, CloseFromAnotherThreadEndsAWaitingRun) {
  auto e = New();
  // The test keeps its own reference, so the latch outlives whatever the interpreter does with its
  // wrapper.
  auto signal = std::make_shared<Signal>();
  ASSERT_TRUE(e->SetGlobal("signal", e->Wrap(signal)));
  // The thread uses locals by reference and is joined below. No ASSERT may stand in between: an
  // early return would destroy a joinable thread, which ends the process.
  std::thread closer([&] {
    signal->fired.wait();  // the run has set its long timer
    e->Close();
  });
  const auto t0 = Clock::now();
  auto v = e->RunString("setTimeout(() => {}, 10000); signal.fire(); 1");
  closer.join();
  EXPECT_LT(Clock::now() - t0, 5s);
  // Being closed is no error for the run in progress; it answers its completion value. Only runs
  // begun afterwards fail.
  EXPECT_TRUE(v);
  EXPECT_FALSE(e->RunString("1"));
}

// A host record that counts the live copies of itself.
class Counted : public HostObject {
 public:
  static const HostType& Type() {
    static const HostType type("Counted");
    return type;
  }
  Counted() { ++live; }
  ~Counted() override { --live; }
  const HostType& Shape() const override { return Type(); }
  // Shared by the whole process, so a record left over from one round would also spoil the count
  // of the next.
  static inline std::atomic<int> live{0};
};

// Every engine frees what it made when it goes: host records handed in,
// the objects its script made (requests, files, forms, an inner
// interpreter), its timers and its pending promise jobs. Run under the
// leak checker, this also shows nothing of ours outlives 1,000 engines.
TEST(EngineTest, FreshEnginesLeaveNothingBehind) {
  for (int i = 0; i < 1000; ++i) {
    auto e = New();
    // The test keeps no reference of its own, so the record lives only as long as the
    // interpreter's side holds it.
    ASSERT_TRUE(e->SetGlobal("probe", e->Wrap(std::make_shared<Counted>())));
    // The promise settles after 1 ms and stops the loop, leaving the 60 second timer pending, so
    // each engine is torn down with a live timer. The answer 5 is the number of objects in kept.
    auto v = e->RunString(R"(
      const kept = [probe, new XMLHttpRequest(), new File(['abc'], 'a.txt'), new FormData(),
                    __kestrel_create_vm()];
      setTimeout(() => {}, 60000);
      (async () => { await new Promise(r => setTimeout(r, 1)); return kept.length; })())");
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(v->ToJson(), 5);
    v = Value();  // a value keeps its interpreter alive
    e->Close();
    e.reset();
    // Checked in each round and with ASSERT, so the test stops at the first engine that leaves a
    // record behind.
    ASSERT_EQ(Counted::live, 0) << "engine " << i;
  }
}

// Unlike a browser's FormData, append replaces: after '1' and '2' only "2" is left. For an absent
// name get gives null and getAll gives an array holding null. Once b is deleted, a and c remain,
// hence two entries.
TEST(EngineTest, FormDataKeepsOneValuePerName) {
  auto e = New();
  auto v = e->RunString(R"(
    const f = new FormData('ignored');
    f.append('a', '1');
    f.append('a', '2');
    f.set('b', 'x');
    const file = new File();
    f.append('c', file);
    const r = [f.get('a'), f.getAll('a'), f.has('b'), f.get('zz'), f.getAll('zz'), f.get('c') === file];
    f.delete('b');
    r.push(f.has('b'), f.keys().sort(), f.entries().length, f instanceof FormData);
    r)");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(
      v->ToJson(),
      json::Json::parse(R"(["2", ["2"], true, null, [null], true, false, ["a","c"], 2, true])"));
}

// The constructor's arguments have no effect: name stays empty and size 0 although 'x' and 'y'
// were passed. Only those two fields show up in the JSON.
TEST(EngineTest, ScriptFileIsEmpty) {
  auto e = New();
  auto v = e->RunString(
      "const f = new File('x', 'y'); [f.name, f.size, f.read(), f instanceof File, "
      "JSON.stringify(f)]");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(v->ToJson(), json::Json::parse(R"(["", 0, null, true, "{\"name\":\"\",\"size\":0}"])"));
}

// The variable x is set in the inner interpreter only: there x.n * 2 gives 40, while typeof x
// outside is "undefined". An inner failure is rethrown outside as a new Error whose message is the
// inner text, which is why "Error: " stands twice in front of inner.
TEST(EngineTest, VmIsASeparateInterpreterWithoutNetwork) {
  auto e = New();
  auto v = e->RunString(R"(
    const vm = __kestrel_create_vm();
    vm.set('x', {n: 20});
    const r = [vm.runString('1+1'), vm.runString('x.n * 2'), vm.runString('typeof XMLHttpRequest'),
               vm.runString('typeof fetch'), vm.get('nothing'), typeof x];
    vm.runString('globalThis.y = [1, 2]');
    r.push(vm.get('y'));
    try { vm.runString('throw new Error("inner")'); } catch (err) { r.push(String(err).startsWith('Error: Error: inner')); }
    r)");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(
      v->ToJson(),
      json::Json::parse(R"([2, 40, "undefined", "undefined", null, "undefined", [1,2], true])"));
}

TEST(EngineTest, CompatibilityGlobalsWork) {
  auto e = New();
  // The pattern asks for a version 4 UUID: a 4 opens the third group and one of 8, 9, a or b the
  // fourth. The chance that 64 random bytes are all zero is too small to matter.
  auto v = e->RunString(R"(
    const bytes = new Uint8Array(64);
    crypto.getRandomValues(bytes);
    const uuid = crypto.randomUUID();
    const enc = new TextEncoder().encode('héllo €');
    const blob = new Blob(['ab', new Uint8Array([99])], {type: 'Text/Plain'});
    Promise.all([blob.text(), Promise.resolve()]).then(([text]) => [
      bytes.some(b => b !== 0),
      /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(uuid),
      uuid !== crypto.randomUUID(),
      Array.from(enc).length,
      new TextDecoder().decode(enc),
      new TextDecoder().decode(new Uint8Array([0xff, 0x41])),
      text, blob.size, blob.type,
      new Headers({'X-A': '1'}).get('x-a'),
      new Response('{"k":1}', {status: 201}).ok,
    ]))");
  ASSERT_TRUE(v) << v.error().message;
  // The 10 is the UTF-8 length of 'héllo €': two bytes for é, three for €, one for each of the
  // other five characters. The stray byte 0xff decodes to the replacement character and does not
  // throw. The blob joins 'ab' with byte 99, a 'c', and its type comes back in lower case.
  EXPECT_EQ(
      v->ToJson(),
      json::Json::parse(
          R"([true, true, true, 10, "héllo €", "\ufffdA", "abc", 3, "text/plain", "1", true])"));
}

// In the parts case the default port 443 is dropped, /a/./b/../c shrinks to /a/c and the space
// becomes %20. In the ipv4 case 0x7f is 127 and the last part, 1, fills the remaining three bytes.
// Port 99999 is over the limit of 65535. Appending to searchParams rewrites the URL's query, where
// a space is written as + and & as %26.
TEST(EngineTest, UrlClassesAndModules) {
  const ValueCase cases[] = {
      {"parts",
       "const u = new URL('HTTPS://User:pw@Example.COM:443/a/./b/../c?x=1 2#frag'); "
       "[u.protocol, u.username, u.host, u.port, u.pathname, u.search, u.hash, u.origin, u.href]",
       json::Json::parse(R"(["https:", "User", "example.com", "", "/a/c", "?x=1%202", "#frag",
                             "https://example.com", "https://User:pw@example.com/a/c?x=1%202#frag"])")},
      {"relative", "new URL('../d?q#h', 'http://h:8080/a/b/c').href", "http://h:8080/a/d?q#h"},
      {"scheme relative", "new URL('//other/x', 'https://h/a').href", "https://other/x"},
      {"invalid", "try { new URL('no scheme') ; 'parsed' } catch (e) { e instanceof TypeError }",
       true},
      {"bad port", "URL.canParse('http://h:99999/')", false},
      {"ipv4", "new URL('http://0x7f.1/').host", "127.0.0.1"},
      {"search params",
       "const u = new URL('http://h/?a=1&b=x+y&a=2'); u.searchParams.append('c', 'é &');"
       "[u.searchParams.getAll('a'), u.searchParams.get('b'), u.search]",
       json::Json::parse(R"([["1","2"], "x y", "?a=1&b=x+y&a=2&c=%C3%A9+%26"])")},
      {"search params from object", "new URLSearchParams({q: 'a b', n: 1}).toString()",
       "q=a+b&n=1"},
      {"require url",
       "const {URL: U, parse} = require('url'); [U === URL, parse('http://a.b:81/p?q=1').port]",
       json::Json::parse(R"([true, "81"])")},
      {"require util",
       "const util = require('util'); [util.format('%s=%d %j', 'a', 5, {x: 1}), util.inspect({a: "
       "[1]})]",
       json::Json::parse(R"(["a=5 {\"x\":1}", "{ a: [ 1 ] }"])")},
      {"require is cached", "require('util') === require('node:util')", true},
      {"promisify",
       "require('util').promisify((a, cb) => setTimeout(() => cb(null, a * 2), 1))(21)", 42},
  };
  for (const auto& c : cases) {
    // Several cases declare a top-level const u; in a shared interpreter the second one would be a
    // redeclaration error.
    auto e = New();
    auto v = e->RunString(c.script);
    ASSERT_TRUE(v) << c.name << ": " << v.error().message;
    EXPECT_EQ(v->ToJson(), c.want) << c.name;
  }
}

// The methods are reachable as open but not as Open. ProgressEvent ignores its second argument, so
// lengthComputable stays false, and its four fields are listed by Object.keys.
TEST(EngineTest, HostRecordsFollowTheNamingRule) {
  auto e = New();
  auto v = e->RunString(R"(
    const x = new XMLHttpRequest();
    const ev = new ProgressEvent('load', 'ignored');
    [typeof x.open, typeof x.setRequestHeader, typeof x.getAllResponseHeaders, typeof x.addEventListener,
     typeof x.upload.addEventListener, typeof x.Open, x.readyState, x.responseURL, Object.keys(ev).sort(),
     ev.type, ev.lengthComputable])");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(v->ToJson(),
            json::Json::parse(R"(["function", "function", "function", "function", "function",
    "undefined", 0, "", ["lengthComputable", "loaded", "total", "type"], "load", false])"));
  auto bad = e->RunString("new ProgressEvent()");
  ASSERT_FALSE(bad);
  // Only the first line is compared; if there is no newline, find gives npos and substr takes the
  // whole text.
  EXPECT_EQ(
      bad.error().message.substr(0, bad.error().message.find('\n')),
      "TypeError: Failed to construct 'ProgressEvent': 1 argument required, but only 0 present.");
}

// The script answers those of the listed names that do exist, so a failure shows which one
// appeared.
TEST(EngineTest, ScriptsCannotReachTheHost) {
  auto e = New();
  auto v =
      e->RunString(R"(['process', 'Deno', 'Bun', 'readFile', 'os', 'std', 'load', 'quit', 'run']
      .filter(n => typeof globalThis[n] !== 'undefined'))");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->ToJson(), json::Json::array());
}

TEST(EngineTest, EnginesRunAtOnceOnSeveralThreads) {
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread writes to its own slot
  // without a lock.
  std::vector<std::string> failures(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 10; ++i) {
        auto e = New();
        auto v = e->RunString("new Promise(r => setTimeout(() => r(" + std::to_string(t * 100 + i) +
                              "), 2))");
        // The number differs for each thread and round, such as 305 for thread 3 in round 5, so a
        // result that strayed between engines would show.
        if (!v || v->ToJson() != t * 100 + i)
          failures[t] = v ? v->ToJson().dump() : v.error().message;
      }
    });
  }
  // The slots are read only after the joins, which also keeps the expectations on the main thread.
  for (auto& th : threads) th.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
}

}  // namespace
}  // namespace norvane::engine
