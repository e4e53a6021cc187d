// A TaskEngine that records the tasks it is asked to create instead of
// downloading. Like the engine, it refuses a link no protocol takes (any
// scheme but the accepted ones, an empty link) with "unsupported protocol",
// and it can be told to refuse everything with a given error. Thread-safe:
// mu_ guards the record and the refusal.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvel/service/task_engine.h"
#include "norvane/protocol/http/records.h"

namespace corvel::testing {

class RecordingEngine : public service::TaskEngine {
 public:
  struct Task {
    norvane::base::Request req;
    std::int64_t connections = 0;
    std::string folder;
    // The request's HTTP options, read back as the HTTP fetcher reads them.
    norvane::protocol::http::ReqExtra Http() const {
      norvane::Extra extra = req.Extra;
      EXPECT_TRUE(norvane::ParseExtra<norvane::protocol::http::ReqExtra>(extra)) << req.URL;
      const auto* r = extra.As<norvane::protocol::http::ReqExtra>();
      return r ? *r : norvane::protocol::http::ReqExtra{};
    }
  };

  norvane::Status CreateTask(const norvane::base::Request& req, std::int64_t connections,
                             const std::string& folder) override {
    std::lock_guard lock(mu_);
    if (refusal_) return norvane::Fail(*refusal_);
    const auto colon = req.URL.find("://");
    if (colon == std::string::npos || !schemes_.contains(req.URL.substr(0, colon))) {
      return norvane::Fail("unsupported protocol");
    }
    tasks_.push_back({req, connections, folder});
    return norvane::Ok();
  }

  // Every later call fails with message (none: calls succeed again).
  void RefuseWith(std::optional<std::string> message) {
    std::lock_guard lock(mu_);
    refusal_ = std::move(message);
  }
  std::vector<Task> Tasks() const {
    std::lock_guard lock(mu_);
    return tasks_;
  }
  // Tasks by link.
  std::map<std::string, Task> ByUrl() const {
    std::map<std::string, Task> out;
    for (auto& t : Tasks()) out[t.req.URL] = t;
    return out;
  }

 private:
  mutable std::mutex mu_;
  const std::set<std::string> schemes_ = {"fake", "http", "https"};
  std::optional<std::string> refusal_;
  std::vector<Task> tasks_;
};

}  // namespace corvel::testing
