/*
 * Answers the downloads page by turning engine results into response envelopes. The listing
 * reduces each engine task to a view and encodes a record from it, while the other calls pass a
 * task ID on and translate the status that comes back. The verifier and the desktop are optional
 * pointers, so the calls that use them test for null first.
 */
#include "corvel/api/record_api.h"

#include <filesystem>

#include "corvel/model/record.h"
#include "norvane/downloader/downloader.h"

namespace corvel::api {
namespace {

// A failure carries the engine's own message to the page unchanged; success has an empty message.
response::Response Answer(const norvane::Status& st) {
  if (!st) return response::FailWithMessage(st.error().message);
  return response::OkWithMessage("");
}

}  // namespace

response::Response RecordApi::RecordList() {
  const auto tasks = norvane::downloader::TaskList();
  if (tasks.empty()) return response::OkWithData(nullptr);
  auto list = nlohmann::ordered_json::array();
  for (const auto& t : tasks) {
    // The record and its check state are both taken from this one view.
    const auto view = norvane::download::Downloader::View(*t);
    auto record = model::MakeRecord(view);
    if (verifier_) record.Verify = verifier_->RowState(view);
    list.push_back(norvane::json::Encode(record));
  }
  return response::OkWithData(std::move(list));
}

response::Response RecordApi::PausedTask(const std::string& id) {
  return Answer(norvane::downloader::PausedTask(id));
}

response::Response RecordApi::ContinueTask(const std::string& id) {
  return Answer(norvane::downloader::ContinueTask(id));
}

response::Response RecordApi::DeleteTask(const std::string& id, const std::string& force) {
  return Answer(norvane::downloader::DeleteTask(id, force));
}

response::Response RecordApi::TaskSetLimit(const std::string& id, std::int64_t bytes_per_second) {
  // Refused before the engine is asked; 0 passes, since it means no limit.
  if (bytes_per_second < 0) return response::FailWithMessage("限速不能为负数");
  auto st = norvane::downloader::SetTaskLimit(id, bytes_per_second);
  // Only an unknown task gets this wording with its ID; other errors keep the engine's text
  // through Answer.
  if (!st && st.error().Is(norvane::ErrorKind::kNotFound)) {
    return response::FailWithMessage("任务不存在：" + id);
  }
  return Answer(st);
}

response::Response RecordApi::TaskVerify(const std::string& id) {
  if (!verifier_) return response::FailWithMessage("文件校验不可用");
  using Start = service::TaskVerifier::Start;
  // Each case returns, so the line after the switch is reached only by a value none of them names.
  switch (verifier_->Verify(id)) {
    case Start::kStarted:
      return response::OkWithMessage("");
    case Start::kNotFound:
      return response::FailWithMessage("任务不存在：" + id);
    case Start::kNotDone:
      return response::FailWithMessage("任务尚未完成，无法校验");
    case Start::kNoChecksum:
      return response::FailWithMessage("该任务没有可用的校验值");
  }
  return response::FailWithMessage("文件校验不可用");
}

response::Response RecordApi::TaskOpenFolder(const std::string& id) {
  if (!desktop_) return response::FailWithMessage("仅在桌面窗口中可以打开文件夹");
  auto engine = norvane::rest::Engine();
  // A null engine gives the same answer as an unknown ID.
  auto task = engine ? engine->GetTask(id) : nullptr;
  if (!task) return response::FailWithMessage("任务不存在：" + id);
  const std::string folder = norvane::download::Downloader::View(*task).Folder;
  std::error_code ec;
  // The error_code overload keeps is_directory from throwing, so a path that can't be examined
  // counts as no folder.
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
    return response::FailWithMessage("文件夹不存在：" + folder);
  }
  if (auto st = desktop_->OpenFolder(folder); !st) {
    return response::FailWithMessage("无法打开文件夹：" + st.error().message);
  }
  return response::OkWithMessage("");
}

}  // namespace corvel::api
