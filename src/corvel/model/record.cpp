#include "corvel/model/record.h"

#include <algorithm>
#include <cmath>

namespace corvel::model {

double RecordProgress(std::int64_t downloaded, std::int64_t size, bool done) {
  if (size <= 0) return done ? 100 : 0;
  const double basis = std::round(static_cast<double>(downloaded) / static_cast<double>(size) * 10000);
  return std::clamp(basis / 100, 0.0, 100.0);
}

Record MakeRecord(const norvane::download::Task& task) {
  Record r;
  r.ID = task.ID;
  r.FileName = task.Name();
  const std::int64_t size = task.Meta && task.Meta->Res ? task.Meta->Res->Size : 0;
  r.FileSize = static_cast<double>(size);
  r.Progress = RecordProgress(task.Progress.Downloaded, size, task.Status == "done");
  r.Status = task.Status;
  r.UpdateAt = task.UpdatedAt;
  r.Speed = task.Progress.Speed;
  return r;
}

}  // namespace corvel::model
