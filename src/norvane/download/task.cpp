/*
 * Creates tasks, works out the name to show for them, turns them into their stored form and back,
 * and matches them against a filter. One field table drives both directions for the fixed members,
 * while the optional ones are written and read by hand.
 */
#include "norvane/download/task.h"

#include <algorithm>

#include "norvane/base/id.h"

namespace norvane::download {
namespace {

// The stored members, in their order; "name" follows them.
constexpr auto kFields = std::tuple{json::Field("id", &Task::ID),
                                    json::Field("protocol", &Task::Protocol),
                                    json::Field("meta", &Task::Meta),
                                    json::Field("status", &Task::Status),
                                    json::Field("uploading", &Task::Uploading),
                                    json::Field("progress", &Task::Progress),
                                    json::Field("createdAt", &Task::CreatedAt),
                                    json::Field("updatedAt", &Task::UpdatedAt)};

}  // namespace

Result<Task> Task::NewTask() {
  auto id = base::NewId();
  if (!id) return std::unexpected(id.error());
  Task t;
  t.ID = std::move(*id);
  t.Status = std::string(base::kStatusReady);
  t.CreatedAt = Time::Now();
  // Copied rather than read from the clock again, so a new task has two equal times.
  t.UpdatedAt = t.CreatedAt;
  return t;
}

std::string Task::Name() const {
  if (Meta && !Meta->Opts.Name.empty()) return Meta->Opts.Name;
  if (Meta && Meta->Res) {
    if (!Meta->Res->Name.empty()) return Meta->Res->Name;
    if (!Meta->Res->Files.empty()) return Meta->Res->Files.front().Name;
  }
  // The manager is not stored, so a task just read back, with no name in its options or resource,
  // is "unknown" until the manager is set.
  if (fetcherManager && Meta) {
    std::string parsed = fetcherManager->ParseName(Meta->Req.URL);
    if (!parsed.empty()) return parsed;
  }
  return "unknown";
}

json::Json Task::ToJson() const {
  json::Json o = json::EncodeFields(*this, kFields);
  // Only when set, so the stored form of a task that never ran is unchanged.
  if (Started) o["started"] = true;
  if (Limit > 0) o["limit"] = Limit;
  if (!Failure.empty()) o["failure"] = Failure;
  if (!FailureCode.empty()) o["failureCode"] = FailureCode;
  o["name"] = Name();
  return o;
}

norvane::Status Task::FromJson(const json::Json& j, Task& out, const json::Path& path) {
  if (auto st = json::DecodeFields(j, out, kFields, path); !st) return st;
  // The optional members are reset first, since an absent key must clear whatever out held before.
  out.Started = false;
  if (const auto it = j.find("started"); it != j.end() && it->is_boolean())
    out.Started = it->get<bool>();
  // A missing key or a value that is not a string reads as empty text, not as an error.
  auto text = [&](const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  out.Failure = text("failure");
  out.FailureCode = text("failureCode");
  out.Limit = 0;
  // A stored -5 becomes 0, meaning no limit; 3.5 is not an integer and leaves the 0 set above.
  if (const auto it = j.find("limit"); it != j.end() && it->is_number_integer())
    out.Limit = std::max<std::int64_t>(it->get<std::int64_t>(), 0);
  return Ok();
}

bool TaskFilter::Match(const Task& t) const {
  auto has = [](const auto& list, const std::string& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
  };
  // An empty IDs or Statuses list lets every task through, while NotStatuses always wins: with
  // "done" in both status lists, nothing matches.
  return (IDs.empty() || has(IDs, t.ID)) && (Statuses.empty() || has(Statuses, t.Status)) &&
         !has(NotStatuses, t.Status);
}

}  // namespace norvane::download
