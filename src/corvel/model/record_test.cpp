/*
 * Checks the progress arithmetic, the JSON text of a row and the choice of failure message. The
 * first test calls RecordProgress directly, the second takes a whole task through Downloader::View
 * and MakeRecord, and the third fills a TaskView by hand so that status, text and code can be
 * combined freely.
 */
#include "corvel/model/record.h"

#include <gtest/gtest.h>

namespace corvel::model {
namespace {

TEST(RecordTest, ProgressIsAPercentWithTwoDecimals) {
  struct Case {
    std::int64_t downloaded, size;
    bool done;
    double want;
  };
  // The small fractions sit on both sides of the rounding step: 1 of 20000 is 0.5 hundredths and
  // rounds up to 0.01, while 1 of 400000 is 0.025 hundredths and drops to 0.
  const Case cases[] = {
      {1, 3, false, 33.33},  {2, 3, false, 66.67}, {3, 3, true, 100},   {0, 0, false, 0},
      {5, 0, false, 0},      {5, 0, true, 100},    {1, 8, false, 12.5}, {1, 20000, false, 0.01},
      {1, 400000, false, 0}, {9, 8, false, 100},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(RecordProgress(c.downloaded, c.size, c.done), c.want)
        << c.downloaded << "/" << c.size;
  }
}

TEST(RecordTest, MadeFromATaskWithItsJsonForm) {
  norvane::download::Task t;
  t.rt = std::make_shared<norvane::download::TaskRuntime>();
  t.ID = "V1StGXR8_Z5jdHi6B-myT";
  t.Meta = std::make_shared<norvane::fetcher::FetcherMeta>();
  t.Meta->Res = norvane::base::Resource{.Size = 1536, .Files = {{.Name = "a.bin", .Size = 1536}}};
  t.Status = "running";
  // 512 of the 1536 bytes are a third, hence the 33.33 expected below.
  t.Progress = {.Speed = 512, .Downloaded = 512};
  t.Limit = 2048;
  // The half second and the +08:00 offset have to come back unchanged in the JSON text.
  t.UpdatedAt = *norvane::Time::Parse("2025-03-01T12:35:00.5+08:00");
  EXPECT_EQ(
      norvane::json::ToText(MakeRecord(norvane::download::Downloader::View(t))),
      R"({"id":"V1StGXR8_Z5jdHi6B-myT","file_name":"a.bin","file_size":1536,"progress":33.33,)"
      R"("status":"running","update_at":"2025-03-01T12:35:00.5+08:00","speed":512,)"
      R"("limit":2048,"seeding":false,"uploaded":0,"verify":"","msg":"","link_expired":false})");

  // Seeding: done and still uploading; a running upload-capable task is not.
  t.Uploading = true;
  t.Progress.Uploaded = 768;
  EXPECT_FALSE(MakeRecord(norvane::download::Downloader::View(t)).Seeding);
  t.Status = "done";
  const Record done = MakeRecord(norvane::download::Downloader::View(t));
  EXPECT_TRUE(done.Seeding);
  EXPECT_EQ(done.Uploaded, 768);
}

TEST(RecordTest, AFailedRowSaysWhyAndWhetherItsLinkWaitsForTheUser) {
  struct Case {
    const char* status;
    const char* failure;
    std::string_view code;
    const char* msg;
    bool link_expired;
  };
  // The code picks the message, not the failure text: the English texts are replaced by fixed
  // Chinese ones, and only the row with an empty code shows its own text.
  const Case cases[] = {
      {"error", "链接已过期", norvane::download::kFailureLinkExpired, "链接已过期", true},
      {"error", "the new link serves another file", norvane::download::kFailureFileChanged,
       "文件已变化", false},
      {"error", "the link expired again", norvane::download::kFailureExpiredAgain,
       "链接在重新获取后一分钟内再次过期", false},
      {"error", "cookie不对", "", "cookie不对", false},
      // A task that runs again has no failure to show.
      {"running", "链接已过期", norvane::download::kFailureLinkExpired, "", false},
  };
  for (const auto& c : cases) {
    norvane::download::Downloader::TaskView v;
    v.Status = c.status;
    v.Failure = c.failure;
    v.FailureCode = std::string(c.code);
    const Record r = MakeRecord(v);
    EXPECT_EQ(r.Msg, c.msg) << c.failure;
    EXPECT_EQ(r.LinkExpired, c.link_expired) << c.failure;
  }
}

}  // namespace
}  // namespace corvel::model
