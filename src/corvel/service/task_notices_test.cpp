/*
 * Feeds hand-made engine events to a TaskNotices and compares what reaches a recording desktop,
 * before one is set, while it is set and after it is cleared.
 */
#include "corvel/service/task_notices.h"

#include <gtest/gtest.h>

#include "norvane/download/task_runtime.h"

namespace corvel::service {
namespace {

namespace nd = norvane::download;

// Keeps each notice as "title|body", so one vector comparison checks texts, number and order
// together.
struct Recorder : Desktop {
  void Notify(const std::string& title, const std::string& body) override {
    shown.push_back(title + "|" + body);
  }
  norvane::Status OpenFolder(const std::string&) override { return norvane::Ok(); }
  std::vector<std::string> shown;
};

TEST(TaskNoticesTest, TellsOfFinishedAndFailedDownloadsOnlyWithADesktop) {
  auto task = std::make_shared<nd::Task>();
  task->ID = "t1";
  task->rt = std::make_shared<nd::TaskRuntime>();
  task->Meta = std::make_shared<norvane::fetcher::FetcherMeta>();
  task->Meta->Opts.Name = "movie.mkv";
  const auto event = [&](std::string_view key, std::optional<norvane::Error> err = std::nullopt) {
    return nd::Event{std::string(key), task, std::move(err)};
  };

  TaskNotices notices;
  notices.OnEvent(event(nd::kEventKeyDone));  // no desktop yet: nothing to show it on
  Recorder desktop;
  notices.SetDesktop(&desktop);
  // Start, like Finally below, is neither done nor error, so it must leave no line.
  notices.OnEvent(event(nd::kEventKeyStart));
  notices.OnEvent(event(nd::kEventKeyDone));
  notices.OnEvent(event(nd::kEventKeyError, norvane::Error{norvane::ErrorKind::kIo, "disk full"}));
  notices.OnEvent(event(nd::kEventKeyFinally));
  notices.SetDesktop(nullptr);
  notices.OnEvent(event(nd::kEventKeyDone));
  // Six events went in; only the done and the error sent while the desktop was set may show.
  EXPECT_EQ(desktop.shown,
            (std::vector<std::string>{"下载完成|movie.mkv", "下载失败|movie.mkv：disk full"}));
}

}  // namespace
}  // namespace corvel::service
