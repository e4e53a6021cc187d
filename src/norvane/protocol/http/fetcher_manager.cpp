/*
 * Ties HttpFetcher to the engine's protocol interface: one path builds an empty fetcher, the other
 * carries a chunk list out to JSON and back into a new fetcher. Store encodes what the fetcher's
 * Data returns, and the builder from Restore decodes that same record, so both depend on the
 * FetcherData layout.
 */
#include "norvane/protocol/http/fetcher_manager.h"

#include "norvane/protocol/http/chunk.h"
#include "norvane/protocol/http/fetcher.h"
#include "norvane/protocol/http/file_name.h"
#include "norvane/protocol/http/records.h"

namespace norvane::protocol::http {

std::string HttpFetcherManager::Name() { return std::string(kName); }

std::vector<fetcher::SchemeFilter> HttpFetcherManager::Filters() {
  return {{fetcher::FilterType::kUrlScheme, "HTTP"}, {fetcher::FilterType::kUrlScheme, "HTTPS"}};
}

std::shared_ptr<fetcher::Fetcher> HttpFetcherManager::Build() {
  return std::make_shared<HttpFetcher>();
}

// The http:: qualifier is needed: a bare ParseName would find this member first and call itself
// without end.
std::string HttpFetcherManager::ParseName(std::string_view url) { return http::ParseName(url); }

json::Json HttpFetcherManager::DefaultConfig() { return json::Encode(Config{}); }

Result<json::Json> HttpFetcherManager::Store(fetcher::Fetcher& f) {
  const auto* h = dynamic_cast<const HttpFetcher*>(&f);
  return json::Encode(h ? h->Data() : FetcherData{});
}

std::optional<fetcher::RestoreBuilder> HttpFetcherManager::Restore() {
  return fetcher::RestoreBuilder([](std::shared_ptr<fetcher::FetcherMeta> meta,
                                    const json::Json& state) -> std::shared_ptr<fetcher::Fetcher> {
    FetcherData data;
    if (!json::Decode(state, data)) data = FetcherData{};
    // Turns JSON-shaped extras into their typed form inside the shared meta; this must come before
    // meta is moved away below.
    if (meta) {
      (void)base::ParseReqExtra<ReqExtra>(meta->Req);
      (void)base::ParseOptsExtra<OptsExtra>(meta->Opts);
    }
    return std::make_shared<HttpFetcher>(
        std::move(meta), std::vector<Chunk>(data.Chunks.begin(), data.Chunks.end()));
  });
}

std::shared_ptr<fetcher::FetcherManager> NewHttpFetcherManager() {
  return std::make_shared<HttpFetcherManager>();
}

}  // namespace norvane::protocol::http
