// HttpFetcherManager: the HTTP protocol's factory, registered with the
// engine first. It claims http: and https: URLs, makes HttpFetchers, and
// keeps a fetcher's chunk list in the task store between runs.
//
// Holds no state of its own; safe from any thread.
#pragma once

#include <memory>

#include "norvane/fetcher/fetcher.h"

namespace norvane::protocol::http {

class HttpFetcherManager : public fetcher::FetcherManager {
 public:
  std::string Name() override;
  std::vector<fetcher::SchemeFilter> Filters() override;
  std::shared_ptr<fetcher::Fetcher> Build() override;
  std::string ParseName(std::string_view url) override;
  bool AutoRename() override { return true; }
  json::Json DefaultConfig() override;
  // {"Chunks":[{"Begin":…,"End":…,"Downloaded":…},…]}; never fails.
  [[nodiscard]] Result<json::Json> Store(fetcher::Fetcher& fetcher) override;
  // A builder of fetchers from a meta and the stored chunk list. The
  // extras are decoded again (a failure is ignored); a stored list that
  // cannot be read counts as none, so the file is split afresh.
  std::optional<fetcher::RestoreBuilder> Restore() override;
  [[nodiscard]] Status Close() override { return Ok(); }
};

// The manager the engine registers for HTTP.
std::shared_ptr<fetcher::FetcherManager> NewHttpFetcherManager();

}  // namespace norvane::protocol::http
