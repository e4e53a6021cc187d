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
  t.Progress = {.Speed = 512, .Downloaded = 512};
  t.Limit = 2048;
  t.UpdatedAt = *norvane::Time::Parse("2025-03-01T12:35:00.5+08:00");
  EXPECT_EQ(
      norvane::json::ToText(MakeRecord(norvane::download::Downloader::View(t))),
      R"({"id":"V1StGXR8_Z5jdHi6B-myT","file_name":"a.bin","file_size":1536,"progress":33.33,)"
      R"("status":"running","update_at":"2025-03-01T12:35:00.5+08:00","speed":512,)"
      R"("limit":2048,"seeding":false,"uploaded":0,"verify":""})");

  // Seeding: done and still uploading; a running upload-capable task is not.
  t.Uploading = true;
  t.Progress.Uploaded = 768;
  EXPECT_FALSE(MakeRecord(norvane::download::Downloader::View(t)).Seeding);
  t.Status = "done";
  const Record done = MakeRecord(norvane::download::Downloader::View(t));
  EXPECT_TRUE(done.Seeding);
  EXPECT_EQ(done.Uploaded, 768);
}

}  // namespace
}  // namespace corvel::model
