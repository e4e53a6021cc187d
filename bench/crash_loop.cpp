// Crash-consistency loop: the real executable, killed with SIGKILL at
// random moments while it downloads from a real nginx on loopback, started
// again on the same data folder and made to finish; then every promise the
// stores made is checked. Run by hand for the full sizes:
//
//   scripts/loopback.sh build/crash_loop --cycles 100 [--seed N]
//
// and in the test suite as a small variant (see bench/crash_loop.cmake).
//
// One run keeps one data folder (and one download folder) for all its
// cycles, so every start recovers from the kill that ended the process
// before, and the history of a folder (tasks made, finished and deleted
// across many kills) is part of what is checked. A cycle:
//  1. start `corvel --headless` on the folder; RecordList must hold none of
//     the tasks that earlier cycles deleted;
//  2. create downloads through the bound methods (ResolveLink, then
//     CreateDownload) with 16 or 128 connections, some from a location
//     that nginx throttles per connection, while a second thread sends
//     SIGKILL at a moment drawn from the seeded generator (so kills land
//     before, during and after creation and mid-transfer);
//  3. with the process dead, make a marker request to nginx and read both
//     stores with the application's own code (StoreSnapshot): norvane.db
//     must open and every entry unseal and parse, kk.db must pass SQLite's
//     integrity check; the snapshot is the state the next process resumes
//     from;
//  4. start again; every task the store holds, and every task whose ID a
//     create call returned, must be listed exactly once and none running;
//     continue each one not done, and create again a download whose task
//     the kill lost before it was stored; with the chosen probability kill
//     once more in the middle of that and repeat 3–4;
//  5. wait for every task to be done; each file's SHA-256 must equal its
//     source's; delete every task with its file; kill once more (idle) and
//     check that the stores open and hold no deleted task, and that the
//     download folder is empty (a file no task owns is a violation).
//
// Re-fetching, from nginx's access log. Each request is logged with
// nginx's serial number of its connection, which grows in the order
// connections are accepted. The marker of step 3 is made after the process
// is dead and before the next one starts, so connections numbered below it
// belong to processes before the kill and those above it to the processes
// after: an exact split, whatever order the lines were written in. For each
// kill and each download, with S the byte ranges that the saved chunk list
// records as written (Begin to Begin + Downloaded of every chunk) and
// B / A what nginx sent of that file before / after the marker:
//  - A ∩ S must be empty: nothing the store recorded as written is fetched
//    again. So what is fetched twice is at most B − S, the bytes sent after
//    the last saved state (in the file, in a socket buffer or in flight at
//    the kill), which is what the loop prints as "allowed";
//  - S ⊆ B: the store never claims bytes the server had not sent.
// A download the kill lost before its task was stored has no S and may be
// fetched again in full. The loop prints, over the run, the bytes nginx
// sent minus the sizes of the files ("fetched twice"), the sum of the
// allowances, and every violation; it exits 1 when any file differs from its
// source or any check fails.
//
// Single-threaded except the killer thread of step 2, which only sleeps and
// sends the signal; the process is reaped by the main thread after joining.
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "crash/access_log.h"
#include "crash/byte_ranges.h"
#include "crash/store_snapshot.h"
#include "support/headless_app.h"
#include "support/nginx_fixture.h"
#include "support/sha256.h"
#include "support/temp_dir.h"

namespace corvel::bench {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::NginxFixture;
using testing::ReadFile;

struct Options {
  int cycles = 100;
  std::uint64_t seed = 0;
  bool seed_given = false;
  int files = 3;  // downloads per cycle
  int min_mib = 64, max_mib = 512;
  std::string rate = "1m";  // nginx limit_rate per connection on /slow/
  int kill_max_ms = 4000;   // kills fall in [0, this) after the cycle's first call
  int second_kill_pct = 50;
  int wait_s = 600;  // for a cycle's downloads to finish
  std::string dir = "/dev/shm";
  bool verbose = false;  // one line per download fetched again after a kill
};

struct Source {
  std::string path;
  std::int64_t size = 0;
  std::string sha;
};

struct Planned {
  std::string name;  // also the last element of the URI
  std::string uri, url;
  std::size_t source = 0;
  int connections = 16;
  bool slow = false;
  std::string id;  // "" while no task is known
};

struct Kill {
  int cycle = 0;
  std::string marker;  // its URI; its connection number is looked up at the end
  StoreSnapshot snapshot;
};

struct Figures {
  int cycles = 0, kills = 0, kills_mid_transfer = 0, lost_creates = 0;
  int files = 0, mismatches = 0;
  int left_behind = 0;  // files in the download folder that no task owned
  std::int64_t sent = 0, sizes = 0, allowed = 0, refetched = 0;
  std::vector<std::string> violations;
};

// CrashLoop: one run of the loop above: the sources, nginx, the data
// folder, the process of the moment and the figures. Owned by the main
// thread; holds no lock (the killer thread touches nothing of it).
class CrashLoop {
 public:
  explicit CrashLoop(Options o) : o_(std::move(o)), rng_(o_.seed) {}

  int Run() {
    if (!Prepare()) return 2;
    for (int c = 0; c < o_.cycles; ++c) {
      const auto t0 = Clock::now();
      const std::size_t before = f_.violations.size();
      Cycle(c);
      ++f_.cycles;
      std::printf("cycle %d: %lld ms, %zu new violation(s)\n", c,
                  static_cast<long long>(
                      std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count()),
                  f_.violations.size() - before);
      std::fflush(stdout);
    }
    app_.reset();
    CheckLog();
    Print();
    return f_.mismatches == 0 && f_.violations.empty() ? 0 : 1;
  }

 private:
  // ---- set-up ---------------------------------------------------------------

  bool Prepare() {
    fs::create_directories(root_ / "pool");
    fs::create_directories(root_ / "slow");
    fs::create_directories(root_ / "fast");
    fs::create_directories(run_ / "dl");
    const int pool = std::min(4, o_.files + 1);
    for (int i = 0; i < pool; ++i) {
      std::uniform_int_distribution<std::int64_t> mib(o_.min_mib, o_.max_mib);
      const std::int64_t size = mib(rng_) * (1 << 20) + static_cast<std::int64_t>(rng_() % 4093);
      sources_.push_back(MakeSource(root_ / ("pool/p" + std::to_string(i) + ".bin"), size));
    }
    NginxFixture::Config cfg;
    cfg.root = root_.path();
    cfg.http_extra = std::string("  ") + kLogFormat;
    cfg.server_extra = "    access_log " + (root_ / "crash.log") +
                       " crash;\n"
                       "    location /slow/ { limit_rate " +
                       o_.rate + "; }\n";
    nginx_ = std::make_unique<NginxFixture>(cfg);
    if (!nginx_->ok()) {
      std::fprintf(stderr, "crash_loop: %s\n", nginx_->error().c_str());
      return false;
    }
    return true;
  }

  Source MakeSource(const std::string& path, std::int64_t size) {
    std::ofstream out(path, std::ios::binary);
    testing::Sha256 sha;
    std::vector<std::uint64_t> buf(1 << 17);
    std::uint64_t x = rng_() | 1;
    for (std::int64_t left = size; left > 0;) {
      for (auto& w : buf) {  // xorshift: cheap bytes that never repeat within a file
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        w = x;
      }
      const auto n = static_cast<std::size_t>(
          std::min<std::int64_t>(left, static_cast<std::int64_t>(buf.size() * 8)));
      out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(n));
      sha.Update({reinterpret_cast<const char*>(buf.data()), n});
      left -= static_cast<std::int64_t>(n);
    }
    return {path, size, sha.Hex()};
  }

  // ---- one cycle --------------------------------------------------------------

  void Cycle(int c) {
    std::vector<Planned> plan;
    for (int k = 0; k < o_.files; ++k) {
      Planned p;
      p.name = "c" + std::to_string(c) + "k" + std::to_string(k) + ".bin";
      p.slow = k == 0 || rng_() % 2 == 0;  // at least one download a kill can catch
      p.connections = rng_() % 2 == 0 ? 16 : 128;
      p.source = static_cast<std::size_t>(rng_() % sources_.size());
      p.uri = std::string(p.slow ? "/slow/" : "/fast/") + p.name;
      p.url = nginx_->url(p.uri);
      fs::create_symlink(sources_[p.source].path, root_.path() + p.uri);
      plan.push_back(std::move(p));
      uris_[plan.back().uri] = sources_[plan.back().source].size;
    }
    if (!Start(c)) return;
    CheckListed(c, {}, "at start");

    const int first_kill = KillDelay();
    {
      Killer killer(app_->proc().pid(), first_kill);
      for (auto& p : plan) {
        if (!Create(p)) break;
      }
    }
    AfterKill(c, plan, first_kill, "while creating");
    if (!Start(c) || !Resume(c, plan)) return;
    if (static_cast<int>(rng_() % 100) < o_.second_kill_pct) {
      const int second = KillDelay();
      { Killer killer(app_->proc().pid(), second); }
      AfterKill(c, plan, second, "while resuming");
      if (!Start(c) || !Resume(c, plan)) return;
    }
    if (!WaitDone(c, plan)) return;
    for (const auto& p : plan) CheckFile(c, p);
    std::set<std::string> ids;
    for (const auto& p : plan) ids.insert(p.id);
    CheckListed(c, ids, "when done");
    for (const auto& p : plan) {
      const json r = Call("DeleteTask", {p.id, "true"});
      if (Code(r) != 0) Violation(c, "DeleteTask " + p.id + ": " + r.dump());
      deleted_.insert(p.id);
    }
    // An idle kill: the next start recovers from it; deletes must have stuck.
    app_->proc().Signal(SIGKILL);
    app_->proc().Wait();
    const StoreSnapshot s = StoreSnapshot::Read(run_ / "data", KeyFile());
    if (!s.error.empty()) Violation(c, "after the idle kill: " + s.error);
    for (const auto& [id, t] : s.tasks) {
      if (deleted_.contains(id)) Violation(c, "deleted task " + id + " is still stored");
    }
    for (const auto& p : plan) fs::remove(root_.path() + p.uri);
    // Deleting with files removed every task's file; anything left is a
    // file some process began and no task owns any more.
    for (const auto& e : fs::directory_iterator(run_ / "dl")) {
      Violation(c, "file left behind in the download folder: " + e.path().filename().string());
      ++f_.left_behind;
      fs::remove_all(e.path());
    }
  }

  // Sends SIGKILL to pid after delay_ms unless the process is gone by then;
  // the destructor waits for that moment.
  class Killer {
   public:
    Killer(pid_t pid, int delay_ms)
        : thread_([pid, delay_ms] {
            std::this_thread::sleep_for(milliseconds(delay_ms));
            ::kill(pid, SIGKILL);
          }) {}
    ~Killer() { thread_.join(); }

   private:
    std::thread thread_;
  };

  int KillDelay() { return static_cast<int>(rng_() % static_cast<std::uint64_t>(o_.kill_max_ms)); }

  bool Start(int c) {
    app_.reset();
    app_ = std::make_unique<testing::Headless>(run_);
    if (app_->port() == 0) {
      Violation(c, "the executable did not start: " + app_->proc().err());
      return false;
    }
    return true;
  }

  // An envelope's code; -1 when the call got no envelope (the process died).
  static int Code(const json& envelope) {
    return envelope.is_object() && envelope.contains("code") && envelope["code"].is_number()
               ? envelope["code"].get<int>()
               : -1;
  }
  // An envelope's rows; none when it has none.
  static json Rows(const json& envelope) {
    return envelope.is_object() && envelope.contains("data") && envelope["data"].is_array()
               ? envelope["data"]
               : json::array();
  }

  json Call(const std::string& method, const json& args = json::array()) {
    auto r = app_->Call(method, args);
    return r ? json::parse(r->Body, nullptr, false) : json();
  }

  // ResolveLink then CreateDownload; false once the process is gone.
  bool Create(Planned& p) {
    const json resolved = Call("ResolveLink", {p.url});
    if (Code(resolved) != 0) return false;
    const json made = Call("CreateDownload",
                           {resolved["data"]["id"], (run_ / "dl"), p.connections, json::array()});
    if (Code(made) != 0 || !made["data"].is_string()) return false;
    p.id = made["data"];
    return true;
  }

  void AfterKill(int c, std::vector<Planned>& plan, int delay_ms, const char* when) {
    app_->proc().Wait();
    Kill k;
    k.cycle = c;
    k.marker = "/__marker/" + std::to_string(kills_.size());
    service::CurlHttpClient http;
    service::HttpRequest req;
    req.Method = "GET";
    req.Url = nginx_->url(k.marker);
    (void)http.Do(req);
    k.snapshot = StoreSnapshot::Read(run_ / "data", KeyFile());
    if (!k.snapshot.error.empty())
      Violation(c, std::string("kill ") + when + ": " + k.snapshot.error);
    bool mid = false;
    for (auto& p : plan) {
      const StoredTask* t = Find(k.snapshot, p.url);
      if (!t && !p.id.empty()) {
        Violation(c, "task " + p.id + " was created but is not stored");
      }
      if (t) {
        if (!p.id.empty() && p.id != t->id) Violation(c, "two tasks for " + p.uri);
        p.id = t->id;
        mid = mid || (t->status != "done" && !t->saved.Empty());
      }
    }
    ++f_.kills;
    if (mid) ++f_.kills_mid_transfer;
    std::printf("  kill %s at %d ms%s\n", when, delay_ms, mid ? " (mid-transfer)" : "");
    kills_.push_back(std::move(k));
  }

  static const StoredTask* Find(const StoreSnapshot& s, const std::string& url) {
    for (const auto& [id, t] : s.tasks) {
      if (t.url == url) return &t;
    }
    return nullptr;
  }

  // After a restart: every known task listed once and not running; the
  // unfinished ones continued, the lost ones created again.
  bool Resume(int c, std::vector<Planned>& plan) {
    std::set<std::string> ids;
    for (const auto& p : plan) {
      if (!p.id.empty()) ids.insert(p.id);
    }
    const json list = CheckListed(c, ids, "after restart");
    for (auto& p : plan) {
      if (p.id.empty()) {
        ++f_.lost_creates;
        if (!Create(p)) {
          Violation(c, "cannot create " + p.uri + " again");
          return false;
        }
        continue;
      }
      std::string status;
      for (const auto& r : Rows(list)) {
        if (r.value("id", "") == p.id) status = r.value("status", "");
      }
      if (status == "running" || status == "wait") {
        Violation(c, "task " + p.id + " is " + status + " before it was continued");
      }
      if (status != "done") {
        const json r = Call("ContinueTask", {p.id});
        if (Code(r) != 0) Violation(c, "ContinueTask " + p.id + ": " + r.dump());
      }
    }
    return true;
  }

  // RecordList must hold each of ids exactly once and no deleted task.
  json CheckListed(int c, const std::set<std::string>& ids, const char* when) {
    const json list = Call("RecordList");
    if (Code(list) != 0) {
      Violation(c, std::string("RecordList ") + when + ": " + list.dump());
      return list;
    }
    std::map<std::string, int> seen;
    for (const auto& r : Rows(list)) ++seen[r.value("id", "")];
    for (const auto& id : ids) {
      if (seen[id] != 1) {
        Violation(c, std::string("RecordList ") + when + " lists task " + id + " " +
                         std::to_string(seen[id]) + " times");
      }
    }
    for (const auto& [id, n] : seen) {
      if (deleted_.contains(id)) Violation(c, "deleted task " + id + " is listed " + when);
    }
    return list;
  }

  bool WaitDone(int c, std::vector<Planned>& plan) {
    const auto deadline = Clock::now() + std::chrono::seconds(o_.wait_s);
    for (;;) {
      (void)app_->proc().out();  // keep the child's pipe from filling
      (void)app_->proc().err();
      const json list = Call("RecordList");
      int done = 0;
      for (const auto& p : plan) {
        for (const auto& r : Rows(list)) {
          if (r.value("id", "") != p.id) continue;
          const std::string status = r.value("status", "");
          if (status == "done") ++done;
          if (status == "error") {
            Violation(c, "task " + p.id + " failed: " + r.value("msg", ""));
            return false;
          }
        }
      }
      if (done == static_cast<int>(plan.size())) {
        for (auto& p : plan) {
          for (const auto& r : Rows(list)) {
            if (r.value("id", "") == p.id) names_[p.id] = r.value("file_name", "");
          }
        }
        return true;
      }
      if (Clock::now() > deadline) {
        Violation(c, "downloads not done after " + std::to_string(o_.wait_s) + " s");
        return false;
      }
      std::this_thread::sleep_for(milliseconds(100));
    }
  }

  void CheckFile(int c, const Planned& p) {
    ++f_.files;
    const Source& s = sources_[p.source];
    f_.sizes += s.size;
    const std::string path = run_ / ("dl/" + names_[p.id]);
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || static_cast<std::int64_t>(size) != s.size || testing::Sha256File(path) != s.sha) {
      ++f_.mismatches;
      Violation(c, "file of " + p.uri + " (" + path + ") differs from its source");
    }
  }

  // ---- the access log ---------------------------------------------------------

  void CheckLog() {
    const auto lines = ParseAccessLog(ReadFile(root_ / "crash.log"));
    std::vector<std::int64_t> marks;
    for (const auto& k : kills_) {
      const auto m = ConnectionOf(lines, k.marker);
      marks.push_back(m.value_or(-1));
      if (!m) f_.violations.push_back("marker " + k.marker + " missing from the access log");
    }
    // What each URI got from connections in [from, to).
    auto sent = [&](const std::string& uri, std::int64_t from, std::int64_t to) {
      ByteRanges r;
      for (const auto& l : lines) {
        if (l.uri == uri && l.connection >= from && l.connection < to) r.Add(l.Delivered());
      }
      return r;
    };
    for (const auto& l : lines) {
      if (uris_.contains(l.uri)) f_.sent += l.bytes;
    }
    for (std::size_t i = 0; i < kills_.size(); ++i) {
      const auto& k = kills_[i];
      const std::int64_t next = i + 1 < kills_.size() && kills_[i + 1].cycle == k.cycle
                                    ? marks[i + 1]
                                    : std::numeric_limits<std::int64_t>::max();
      for (const auto& [uri, size] : uris_) {
        if (!uri.starts_with("/slow/c" + std::to_string(k.cycle) + "k") &&
            !uri.starts_with("/fast/c" + std::to_string(k.cycle) + "k"))
          continue;
        const StoredTask* t = Find(k.snapshot, nginx_->url(uri));
        const ByteRanges before = sent(uri, 0, marks[i]);
        const ByteRanges after = sent(uri, marks[i] + 1, next);
        ByteRanges saved;
        if (t) saved = t->saved;
        const std::int64_t again = after.Overlap(saved);
        if (again > 0) {
          f_.violations.push_back("cycle " + std::to_string(k.cycle) + ": " + uri + " fetched " +
                                  std::to_string(again) +
                                  " bytes again that the store recorded as written");
        }
        const std::int64_t unsent = saved.Size() - saved.Overlap(before);
        if (unsent > 0) {
          f_.violations.push_back("cycle " + std::to_string(k.cycle) + ": " + uri +
                                  " store records " + std::to_string(unsent) +
                                  " bytes as written that nginx never sent");
        }
        f_.allowed += before.Size() - before.Overlap(saved);
        f_.refetched += after.Overlap(before);
        if (o_.verbose && after.Overlap(before) > 0) {
          std::printf(
              "  kill %zu %s: sent before %lld, saved %lld%s, sent after %lld, again %lld\n", i,
              uri.c_str(), static_cast<long long>(before.Size()),
              static_cast<long long>(saved.Size()),
              t ? (" (" + t->status + ")").c_str() : " (not stored)",
              static_cast<long long>(after.Size()), static_cast<long long>(after.Overlap(before)));
        }
      }
    }
  }

  // ---- report -----------------------------------------------------------------

  void Violation(int c, const std::string& what) {
    f_.violations.push_back("cycle " + std::to_string(c) + ": " + what);
    std::printf("  VIOLATION cycle %d: %s\n", c, what.c_str());
  }

  void Print() const {
    const double mib = 1 << 20;
    std::printf("\ncrash loop: seed %llu, %d cycles, %d kills (%d mid-transfer), %d lost creates\n",
                static_cast<unsigned long long>(o_.seed), f_.cycles, f_.kills,
                f_.kills_mid_transfer, f_.lost_creates);
    std::printf("files checked: %d, mismatches: %d, files left behind: %d\n", f_.files,
                f_.mismatches, f_.left_behind);
    std::printf(
        "bytes fetched twice: %lld (%.1f MiB sent for %.1f MiB of files); re-fetched after a "
        "kill: %lld, allowed (sent after the last saved state): %lld\n",
        static_cast<long long>(f_.sent - f_.sizes), f_.sent / mib, f_.sizes / mib,
        static_cast<long long>(f_.refetched), static_cast<long long>(f_.allowed));
    std::printf("violations: %zu\n", f_.violations.size());
    for (const auto& v : f_.violations) std::printf("  %s\n", v.c_str());
  }

  std::string KeyFile() const { return run_ / "config/corvel/master.key"; }

  Options o_;
  std::mt19937_64 rng_;
  testing::TempDir root_;  // nginx's root: pool/, slow/, fast/ and the log
  testing::TempDir run_;   // data/, config/, dl/ of the executable
  std::vector<Source> sources_;
  std::unique_ptr<NginxFixture> nginx_;
  std::unique_ptr<testing::Headless> app_;
  std::vector<Kill> kills_;
  std::map<std::string, std::int64_t> uris_;  // every download's URI and size
  std::map<std::string, std::string> names_;  // task ID → file name when done
  std::set<std::string> deleted_;
  Figures f_;
};

bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--cycles") {
      o.cycles = std::atoi(next().c_str());
    } else if (a == "--seed") {
      o.seed = std::strtoull(next().c_str(), nullptr, 10);
      o.seed_given = true;
    } else if (a == "--files") {
      o.files = std::atoi(next().c_str());
    } else if (a == "--min-mib") {
      o.min_mib = std::atoi(next().c_str());
    } else if (a == "--max-mib") {
      o.max_mib = std::atoi(next().c_str());
    } else if (a == "--rate") {
      o.rate = next();
    } else if (a == "--kill-max-ms") {
      o.kill_max_ms = std::atoi(next().c_str());
    } else if (a == "--second-kill-pct") {
      o.second_kill_pct = std::atoi(next().c_str());
    } else if (a == "--wait-s") {
      o.wait_s = std::atoi(next().c_str());
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "--dir") {
      o.dir = next();
    } else {
      return false;
    }
  }
  return o.cycles > 0 && o.files > 0 && o.min_mib > 0 && o.max_mib >= o.min_mib &&
         o.kill_max_ms > 0 && o.wait_s > 0;
}

}  // namespace
}  // namespace corvel::bench

int main(int argc, char** argv) {
  corvel::bench::Options o;
  if (!corvel::bench::ParseArgs(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: crash_loop [--cycles 100] [--seed N] [--files 3] [--min-mib 64] "
                 "[--max-mib 512] [--rate 1m] [--kill-max-ms 4000] [--second-kill-pct 50] "
                 "[--wait-s 600] [--dir /dev/shm] [--verbose]\n");
    return 2;
  }
  if (!o.seed_given) o.seed = std::random_device{}();
  std::printf("crash loop: seed %llu (repeat with --seed %llu)\n",
              static_cast<unsigned long long>(o.seed), static_cast<unsigned long long>(o.seed));
  std::fflush(stdout);
  // Every folder the loop makes (sources, data folder, downloads) goes there.
  ::setenv("TMPDIR", o.dir.c_str(), 1);
  return corvel::bench::CrashLoop(o).Run();
}
