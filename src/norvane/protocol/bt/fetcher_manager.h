// BtFetcherManager: the BitTorrent protocol's factory, registered with the
// engine after HTTP. It claims magnet: links, names ending in ".torrent" and
// base64 data URIs of type application/x-bittorrent; makes BtFetchers;
// keeps a fetcher's per-file progress and seeding figures in the task store
// between runs; and closes the shared client when the engine closes.
//
// Holds only the metadata time-out its fetchers get, fixed at
// construction; safe from any thread.
#pragma once

#include <chrono>
#include <memory>

#include "norvane/fetcher/fetcher.h"

namespace norvane::protocol::bt {

class BtFetcherManager : public fetcher::FetcherManager {
 public:
  // metadata_timeout: how long a fetcher's Resolve waits for a magnet
  // link's metadata.
  explicit BtFetcherManager(
      std::chrono::steady_clock::duration metadata_timeout = std::chrono::seconds(60))
      : metadata_timeout_(metadata_timeout) {}
  std::string Name() override;
  std::vector<fetcher::SchemeFilter> Filters() override;
  std::shared_ptr<fetcher::Fetcher> Build() override;
  // The magnet link's "dn", else the part of "xt" after its last ":".
  std::string ParseName(std::string_view url) override;
  bool AutoRename() override { return false; }
  json::Json DefaultConfig() override;
  // {"Progress":[…],"SeedBytes":…,"SeedTime":…}; never fails.
  [[nodiscard]] Result<json::Json> Store(fetcher::Fetcher& fetcher) override;
  // Rebuilds a fetcher from its meta and stored state (unreadable state
  // counts as none).
  std::optional<fetcher::RestoreBuilder> Restore() override;
  [[nodiscard]] Status Close() override;

 private:
  const std::chrono::steady_clock::duration metadata_timeout_;
};

std::shared_ptr<fetcher::FetcherManager> NewBtFetcherManager(
    std::chrono::steady_clock::duration metadata_timeout = std::chrono::seconds(60));

}  // namespace norvane::protocol::bt
