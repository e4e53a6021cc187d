/*
 * Builds tasks by hand and checks three things about them: which name a task shows, the exact JSON
 * text it is stored as, and the filter rules by which it is picked. The name and storage tests
 * fill a FetcherMeta first, because the name is drawn from its options, resource and request.
 * NamingManager stands in for a real protocol manager, so the URL step of naming can be tested
 * without a download. The last test starts from Task::NewTask instead and changes the status
 * before filtering.
 */
#include "norvane/download/task.h"

#include <gtest/gtest.h>

namespace norvane::download {
namespace {

// The request extra used by the storage test. JsonFields lists method before header, the order in
// which the expected text has them.
struct ReqExtra {
  std::string Method;
  json::Dict<std::string> Header;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("method", &ReqExtra::Method),
                      json::Field("header", &ReqExtra::Header)};
  }
};

// Only ParseName matters to the tests here; Build returns null, so this manager can supply a name
// but no fetcher.
class NamingManager : public fetcher::FetcherManager {
 public:
  bool AutoRename() override { return true; }
  std::shared_ptr<fetcher::Fetcher> Build() override { return nullptr; }
  Status Close() override { return Ok(); }
  json::Json DefaultConfig() override { return nullptr; }
  std::vector<fetcher::SchemeFilter> Filters() override { return {}; }
  std::string Name() override { return "http"; }
  std::string ParseName(std::string_view url) override {
    return std::string(url.substr(url.rfind('/') + 1));
  }
  std::optional<fetcher::RestoreBuilder> Restore() override { return std::nullopt; }
  Result<json::Json> Store(fetcher::Fetcher&) override { return json::Json(); }
};

// The rows go from the strongest source to the weakest: the name in the options, the resource's
// name, its first file's name, the name the manager parses from the URL, and last "unknown".
TEST(TaskTest, NameFollowsItsOrderOfChoice) {
  auto manager = std::make_shared<NamingManager>();
  struct Case {
    const char* opt_name;
    // With nullopt the task has no resource, so the name must come from the URL or fall back to
    // "unknown".
    std::optional<base::Resource> res;
    bool with_manager;
    const char* url;
    const char* want;
  };
  // The first rows also carry weaker sources that must lose: "given" beats "folder", and "folder"
  // beats the file "a". The last two reach "unknown" in different ways: the parsed name is empty,
  // or there is no manager to parse "f.bin".
  const Case cases[] = {
      {"given", base::Resource{.Name = "folder"}, true, "http://h/f.bin", "given"},
      {"", base::Resource{.Name = "folder", .Files = {{.Name = "a"}}}, true, "http://h/f.bin",
       "folder"},
      {"", base::Resource{.Files = {{.Name = "a"}, {.Name = "b"}}}, true, "http://h/f.bin", "a"},
      {"", std::nullopt, true, "http://h/f.bin", "f.bin"},
      {"", std::nullopt, true, "http://h/", "unknown"},
      {"", std::nullopt, false, "http://h/f.bin", "unknown"},
  };
  for (const auto& c : cases) {
    // A new task for each row, so that a manager set for one row can't leak into the next.
    Task t;
    t.Meta = std::make_shared<fetcher::FetcherMeta>();
    t.Meta->Opts.Name = c.opt_name;
    t.Meta->Res = c.res;
    t.Meta->Req.URL = c.url;
    if (c.with_manager) t.fetcherManager = manager;
    EXPECT_EQ(t.Name(), c.want);
  }
}

// Compares whole texts, so field order, nulls and written defaults are all part of the check;
// adding or reordering a stored field means changing the expected text too.
TEST(TaskTest, StoredFormIsExactAndRoundTrips) {
  Task t;
  t.ID = "V1StGXR8_Z5jdHi6B-myT";
  t.Protocol = "http";
  t.Meta = std::make_shared<fetcher::FetcherMeta>();
  t.Meta->Req.URL = "https://h/f.bin";
  t.Meta->Req.Extra = Extra::Of(ReqExtra{"GET", {{"User-Agent", "x"}}});
  t.Meta->Res = base::Resource{.Size = 3, .Range = true, .Files = {{.Name = "f.bin", .Size = 3}}};
  t.Meta->Opts = base::Options{.Path = "/dl", .SelectFiles = {0}};
  t.Status = "pause";
  t.Progress = {.Used = 1500000000, .Speed = 2, .Downloaded = 1};
  // Nine fraction digits and a +08:00 offset must both survive. Normalising to UTC would give
  // 12:34:56.123456789Z and fail the comparison.
  t.CreatedAt = *Time::Parse("2025-03-01T20:34:56.123456789+08:00");
  t.UpdatedAt = *Time::Parse("2025-03-01T12:35:00Z");
  // The closing "name" is never assigned in this test: the options and the resource have empty
  // names, so it is the first file's, "f.bin".
  const std::string want =
      R"({"id":"V1StGXR8_Z5jdHi6B-myT","protocol":"http","meta":{"req":{"url":"https://h/f.bin",)"
      R"("extra":{"method":"GET","header":{"User-Agent":"x"}},"labels":null,"proxy":null,)"
      R"("skipVerifyCert":false},"res":{"name":"","size":3,"range":true,"files":[{"name":"f.bin",)"
      R"("path":"","size":3,"ctime":null,"req":null}],"hash":""},"opts":{"name":"","path":"/dl",)"
      R"("selectFiles":[0],"extra":null}},"status":"pause","uploading":false,"progress":{"used":1500000000,)"
      R"("speed":2,"downloaded":1,"uploadSpeed":0,"uploaded":0},"createdAt":"2025-03-01T20:34:56.123456789+08:00",)"
      R"("updatedAt":"2025-03-01T12:35:00Z","name":"f.bin"})";
  const std::string text = json::ToText(t);
  EXPECT_EQ(text, want);

  // Checked with ASSERT because the lines below dereference the result.
  auto back = json::FromText<Task>(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(json::ToText(*back), want);  // "name" is not read, only written again
  EXPECT_EQ(back->CreatedAt, t.CreatedAt);
  // Text carries no C++ type, so the extra comes back as JSON. ParseReqExtra must turn it into a
  // ReqExtra within the request before As can read it below.
  ASSERT_TRUE(back->Meta->Req.Extra.IsJsonShaped());
  ASSERT_TRUE(base::ParseReqExtra<ReqExtra>(back->Meta->Req));
  EXPECT_EQ(back->Meta->Req.Extra.As<ReqExtra>()->Header.at("User-Agent"), "x");
}

TEST(TaskTest, NewTaskAndFilter) {
  auto t = Task::NewTask();
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->ID.size(), 21u);
  EXPECT_EQ(t->Status, "ready");
  // The two times must be exactly equal, which two separate clock readings would not guarantee.
  EXPECT_EQ(t->CreatedAt, t->UpdatedAt);
  EXPECT_NE(Task::NewTask()->ID, t->ID);

  t->Status = "running";
  struct Case {
    TaskFilter f;
    bool match;
  };
  // One matching entry in a list is enough: "running" satisfies {"running", "wait"}. A list left
  // empty sets no condition, and the lists that are filled must all accept the task, NotStatuses
  // by not containing its status.
  const Case cases[] = {
      {{.IDs = {t->ID}}, true},
      {{.IDs = {"other"}}, false},
      {{.Statuses = {"running", "wait"}}, true},
      {{.Statuses = {"done"}}, false},
      {{.NotStatuses = {"running"}}, false},
      {{.IDs = {t->ID}, .Statuses = {"running"}, .NotStatuses = {"done"}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.f.Match(*t), c.match);
  EXPECT_TRUE(TaskFilter{}.IsEmpty());
  // A number where the status text belongs makes the whole read fail; it is not converted to "1".
  EXPECT_FALSE(json::FromText<Task>(R"({"status":1})").has_value());
}

}  // namespace
}  // namespace norvane::download
