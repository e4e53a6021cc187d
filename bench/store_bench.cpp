// Task store benchmark: puts 10,000 realistic tasks (with a cookie header,
// so "task" values are sealed) into the file store, lists and decodes them
// back, and prints the times and the file size. The in-memory store runs the
// same work in the same process as the peer the figures are compared with.
//
//   build/norvane_store_bench [count]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "norvane/download/task.h"
#include "norvane/storage/bolt_storage.h"
#include "norvane/storage/mem_storage.h"

using namespace norvane;
using Clock = std::chrono::steady_clock;

namespace {

// Serialises to one key, "header", holding a name-to-value map; MakeTask stores it as the
// request's Extra.
struct Header {
  json::Dict<std::string> header;
  static constexpr auto JsonFields() { return std::tuple{json::Field("header", &Header::header)}; }
};

// Only the URL and the file name vary with i. The ID is whatever NewTask assigned, and Run uses it
// as the record key, so its count checks rely on the IDs being distinct.
download::Task MakeTask(int i) {
  download::Task t = *download::Task::NewTask();
  t.Protocol = "http";
  t.Status = "done";
  t.Meta = std::make_shared<fetcher::FetcherMeta>();
  t.Meta->Req.URL = "https://cdn.example.invalid/files/" + std::to_string(i) + "/archive.zip";
  t.Meta->Req.Extra =
      Extra::Of(Header{{{"Cookie", std::string(300, 'c')}, {"User-Agent", "bench"}}});
  // One file of 1 << 20 bytes (1 MiB), the same as the total size and as Progress.Downloaded
  // below, so the figures fit the "done" status.
  t.Meta->Res =
      base::Resource{.Size = 1 << 20,
                     .Range = true,
                     .Files = {{.Name = "archive-" + std::to_string(i) + ".zip", .Size = 1 << 20}}};
  t.Meta->Opts = base::Options{.Path = "/home/user/Downloads", .SelectFiles = {0}};
  t.Progress.Downloaded = 1 << 20;
  return t;
}

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

struct Figures {
  double put = 0, list = 0, read = 0;  // read: raw JSON values only, all kept at once
};

// Expects a store without task records: both listings must return exactly tasks.size() entries, so
// leftovers would abort the run. A failed step aborts too, so figures never come from partial
// work.
Figures Run(storage::Storage& s, const std::vector<download::Task>& tasks) {
  Figures f;
  if (!s.Setup({"task", "save", "config", "extension", "extension_storage"})) std::abort();
  auto t0 = Clock::now();
  for (const auto& t : tasks) {
    if (!s.PutRecord("task", t.ID, t)) std::abort();
  }
  auto t1 = Clock::now();
  // Lives until Run returns, so freeing the decoded tasks falls outside the list time.
  std::vector<download::Task> back;
  if (!s.ListRecords("task", back) || back.size() != tasks.size()) std::abort();
  auto t2 = Clock::now();
  auto raw = s.List("task");
  auto t3 = Clock::now();
  // Checked after t3, which keeps the check out of the read time.
  if (!raw || raw->size() != tasks.size()) std::abort();
  f.put = Seconds(t0, t1);
  f.list = Seconds(t1, t2);
  f.read = Seconds(t2, t3);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  std::vector<download::Task> tasks;
  // Built before any clock starts, and passed to both stores so that they do identical work.
  for (int i = 0; i < count; ++i) tasks.push_back(MakeTask(i));

  // The process ID keeps benchmarks running at the same time apart. The key file lies in here as
  // well, so one remove_all clears both.
  const auto dir =
      std::filesystem::temp_directory_path() / ("store-bench-" + std::to_string(::getpid()));
  auto key = std::make_shared<util::Protector>((dir / "master.key").string());
  auto bolt = storage::BoltStorage::Open((dir / "db").string(), {.protector = key});
  if (!bolt) {
    std::fprintf(stderr, "%s\n", bolt.error().message.c_str());
    return 1;
  }
  const Figures file = Run(**bolt, tasks);
  // Read before Clear, while the store still holds the tasks.
  const auto size = std::filesystem::file_size((*bolt)->path());
  storage::MemStorage mem;
  (void)mem.Clear();
  const Figures memory = Run(mem, tasks);
  (void)mem.Clear();
  (void)(*bolt)->Clear();
  std::filesystem::remove_all(dir);

  std::printf("tasks: %d\n", count);
  std::printf(
      "file store:   put %.3f s (one durable transaction each), list+decode %.3f s "
      "(raw JSON values alone, all kept: %.3f s), file %.1f MiB\n",
      file.put, file.list, file.read, static_cast<double>(size) / (1 << 20));
  std::printf("memory store: put %.3f s, list+decode %.3f s (raw values alone: %.3f s)\n",
              memory.put, memory.list, memory.read);
  // Above 1 the file store is slower: 2.0 s against 0.5 s prints 4.0x.
  std::printf("ratio file/memory: put %.1fx, list %.2fx\n", file.put / memory.put,
              file.list / memory.list);
  return 0;
}
