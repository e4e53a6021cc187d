// A scripted protocol for engine tests: URLs "fake://…" resolve to the
// resource the test registered for them, and each fetcher moves only when the
// test tells it to (progress, completion, failure). Touching the target file
// at Start makes unique naming observable on disk.
//
// FakeManager and every FakeFetcher guard their state with their own mutex,
// so tests may drive them from the test thread while the engine calls them
// from its threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "norvane/controller/controller.h"
#include "norvane/fetcher/fetcher.h"

namespace corvel::testing {

namespace nv = ::norvane;

class FakeFetcher : public nv::fetcher::Fetcher, public nv::fetcher::Relinkable {
 public:
  explicit FakeFetcher(std::shared_ptr<nv::fetcher::FetcherMeta> meta = nullptr,
                       std::int64_t downloaded = 0, bool fail_start = false)
      : meta_(meta ? std::move(meta) : std::make_shared<nv::fetcher::FetcherMeta>()),
        downloaded_(downloaded),
        restored_from_(downloaded),
        fail_start_(fail_start) {}

  // What Resolve answers; set by the manager before the engine calls it.
  std::function<nv::Result<nv::base::Resource>(const std::string& url)> resolver;

  nv::Status Close() override {
    std::lock_guard lock(mu_);
    running_ = false;
    closed_ = true;
    cv_.notify_all();
    return nv::Ok();
  }
  nv::Status Create(const nv::base::Options& opts) override {
    meta_->Opts = opts;
    return nv::Ok();
  }
  std::shared_ptr<nv::fetcher::FetcherMeta> Meta() override { return meta_; }
  nv::Status Pause() override {
    std::lock_guard lock(mu_);
    running_ = false;
    ++pauses_;
    return nv::Ok();
  }
  nv::fetcher::Progress GetProgress() override { return {downloaded_.load()}; }
  nv::Status Resolve(const nv::base::Request& req) override {
    meta_->Req = req;
    SetUrl(req.URL);
    if (!resolver) return nv::Fail("no resolver");
    auto res = resolver(req.URL);
    if (!res) return std::unexpected(res.error());
    meta_->Res = *res;
    return nv::Ok();
  }
  void Setup(std::shared_ptr<nv::controller::Controller> ctl) override { ctl_ = std::move(ctl); }
  nv::Status Start() override {
    {
      std::lock_guard lock(mu_);
      if (fail_start_) return nv::Fail("start refused");
    }
    // The target exists from the first start on, as with a real download.
    if (meta_->Res && meta_->Res->Name.empty()) {
      const auto path = meta_->SingleFilepath();
      if (!std::filesystem::exists(path)) {
        auto f = ctl_->Touch(path, 0);
        if (!f) return std::unexpected(f.error());
      }
    }
    SetUrl(meta_->Req.URL);
    std::lock_guard lock(mu_);
    running_ = true;
    ++starts_;
    return nv::Ok();
  }
  nv::json::Json Stats() override { return nv::json::Json{{"starts", starts()}}; }
  // Answers what SetLinkCheck set (ok by default) and records the URL.
  nv::Status CheckLink(const nv::base::Request& req) override {
    std::lock_guard lock(mu_);
    checked_.push_back(req.URL);
    return link_check_;
  }
  nv::Status Wait() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return result_.has_value() || closed_; });
    if (result_) {
      auto r = *result_;
      result_.reset();
      return r;
    }
    return nv::Fail("fetcher closed", nv::ErrorKind::kCancelled);
  }

  // Test controls.
  void Add(std::int64_t bytes) { downloaded_ += bytes; }
  // What the worker has after its file went away: nothing.
  void Lose() { downloaded_ = 0; }
  void Finish(nv::Status result = nv::Ok()) {
    std::lock_guard lock(mu_);
    running_ = false;
    result_ = std::move(result);
    cv_.notify_all();
  }
  void SetLinkCheck(nv::Status answer) {
    std::lock_guard lock(mu_);
    link_check_ = std::move(answer);
  }
  std::vector<std::string> checked() const {
    std::lock_guard lock(mu_);
    return checked_;
  }
  void FailStart(bool fail) {
    std::lock_guard lock(mu_);
    fail_start_ = fail;
  }
  std::int64_t downloaded() const { return downloaded_.load(); }
  std::int64_t restored_from() const { return restored_from_; }
  bool running() const {
    std::lock_guard lock(mu_);
    return running_;
  }
  int starts() const {
    std::lock_guard lock(mu_);
    return starts_;
  }
  int pauses() const {
    std::lock_guard lock(mu_);
    return pauses_;
  }
  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  std::string url() const {
    std::lock_guard lock(mu_);
    return url_;
  }

 private:
  void SetUrl(const std::string& url) {
    std::lock_guard lock(mu_);
    url_ = url;
  }

  std::shared_ptr<nv::fetcher::FetcherMeta> meta_;
  std::shared_ptr<nv::controller::Controller> ctl_;
  std::atomic<std::int64_t> downloaded_;
  const std::int64_t restored_from_;

  mutable std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  std::optional<nv::Status> result_;
  bool running_ = false;
  bool closed_ = false;
  bool fail_start_;
  int starts_ = 0;
  int pauses_ = 0;
  std::string url_;
  nv::Status link_check_;
  std::vector<std::string> checked_;
};

class FakeManager : public nv::fetcher::FetcherManager {
 public:
  // Registers what a URL resolves to: one file of size bytes named name.
  void AddFile(const std::string& url, const std::string& name, std::int64_t size) {
    nv::base::Resource res;
    res.Size = size;
    res.Files = nv::json::List<nv::base::FileInfo>{nv::base::FileInfo{.Name = name, .Size = size}};
    std::lock_guard lock(mu_);
    resources_[url] = res;
  }

  // Registers what a URL resolves to, as given (several files, say).
  void AddResource(const std::string& url, nv::base::Resource res) {
    std::lock_guard lock(mu_);
    resources_[url] = std::move(res);
  }

  // The newest fetcher that resolved or started url (a restart builds a
  // new one).
  std::shared_ptr<FakeFetcher> Latest(const std::string& url) {
    std::lock_guard lock(mu_);
    for (auto it = built_.rbegin(); it != built_.rend(); ++it) {
      if ((*it)->url() == url) return *it;
    }
    return nullptr;
  }
  std::vector<std::shared_ptr<FakeFetcher>> Built() {
    std::lock_guard lock(mu_);
    return built_;
  }
  // While held, every resolve waits (a slow server at a first start).
  void HoldResolves(bool hold) {
    {
      std::lock_guard lock(mu_);
      hold_ = hold;
    }
    cv_.notify_all();
  }
  // Waits until n resolves are held.
  bool WaitHeld(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return held_ >= n; });
  }
  // Fetchers built from now on refuse to start (as when the target cannot
  // be opened).
  void FailStarts(bool fail) {
    std::lock_guard lock(mu_);
    fail_starts_ = fail;
  }

  bool AutoRename() override { return true; }
  std::shared_ptr<nv::fetcher::Fetcher> Build() override { return Make(nullptr, 0); }
  nv::Status Close() override { return nv::Ok(); }
  nv::json::Json DefaultConfig() override { return nv::json::Json{{"level", 1}}; }
  std::vector<nv::fetcher::SchemeFilter> Filters() override {
    return {
        nv::fetcher::SchemeFilter{.Type = nv::fetcher::FilterType::kUrlScheme, .Pattern = "FAKE"}};
  }
  std::string Name() override { return "fake"; }
  std::string ParseName(std::string_view url) override {
    return std::string(url.substr(url.rfind('/') + 1));
  }
  std::optional<nv::fetcher::RestoreBuilder> Restore() override {
    return [this](std::shared_ptr<nv::fetcher::FetcherMeta> meta, const nv::json::Json& state) {
      std::int64_t from = 0;
      if (state.is_object() && state.contains("downloaded"))
        from = state["downloaded"].get<std::int64_t>();
      return Make(std::move(meta), from);
    };
  }
  nv::Result<nv::json::Json> Store(nv::fetcher::Fetcher& f) override {
    return nv::json::Json{{"downloaded", nv::fetcher::TotalDownloaded(f.GetProgress())}};
  }

 private:
  std::shared_ptr<FakeFetcher> Make(std::shared_ptr<nv::fetcher::FetcherMeta> meta,
                                    std::int64_t from) {
    bool fail = false;
    {
      std::lock_guard lock(mu_);
      fail = fail_starts_;
    }
    auto f = std::make_shared<FakeFetcher>(std::move(meta), from, fail);
    f->resolver = [this](const std::string& url) -> nv::Result<nv::base::Resource> {
      std::unique_lock lock(mu_);
      ++held_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return !hold_; });
      --held_;
      const auto it = resources_.find(url);
      if (it == resources_.end()) return nv::Fail("fake: no such resource " + url);
      return it->second;
    };
    std::lock_guard lock(mu_);
    built_.push_back(f);
    return f;
  }

  std::mutex mu_;  // guards resources_, built_ and the flags and counts
  std::condition_variable cv_;
  std::map<std::string, nv::base::Resource> resources_;
  std::vector<std::shared_ptr<FakeFetcher>> built_;
  bool fail_starts_ = false;
  bool hold_ = false;
  int held_ = 0;
};

}  // namespace corvel::testing
