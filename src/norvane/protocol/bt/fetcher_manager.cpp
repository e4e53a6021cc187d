/*
 * Builds fetchers in two ways, blank for a new task or from stored JSON for a restored one, and
 * gives both the metadata time-out fixed at construction. Stored state makes a round trip: Store
 * encodes a fetcher's Data, and the builder from Restore decodes it again. A display name is read
 * from the link's text alone, without asking the client. Closing the manager closes the client
 * that its fetchers share.
 */
#include "norvane/protocol/bt/fetcher_manager.h"

#include "norvane/protocol/bt/client.h"
#include "norvane/protocol/bt/fetcher.h"
#include "norvane/protocol/bt/records.h"

namespace norvane::protocol::bt {
namespace {

// Returns -1 for anything but a hex digit, which Unescape tests before it combines two digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query-component decoding: "+" is a blank, "%XX" a byte; a broken escape
// makes the whole query unreadable.
std::optional<std::string> Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // i + 2 indexes the second digit, so an escape cut short, as in "%4", fails before either
      // digit is read.
      if (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0) {
        return std::nullopt;
      }
      // "%20" gives 2 * 16 + 0 = 32, a blank; the loop's own ++i then steps past the last digit.
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string BtFetcherManager::Name() { return std::string(kName); }

std::vector<fetcher::SchemeFilter> BtFetcherManager::Filters() {
  return {{fetcher::FilterType::kUrlScheme, "MAGNET"},
          {fetcher::FilterType::kFileExtension, "TORRENT"},
          {fetcher::FilterType::kBase64Data, "APPLICATION/X-BITTORRENT"}};
}

std::shared_ptr<fetcher::Fetcher> BtFetcherManager::Build() {
  auto f = std::make_shared<BtFetcher>();
  f->SetMetadataTimeout(metadata_timeout_);
  return f;
}

std::string BtFetcherManager::ParseName(std::string_view url) {
  const auto q = url.find('?');
  if (q == std::string_view::npos) return "";
  std::string_view query = url.substr(q + 1);
  query = query.substr(0, query.find('#'));
  std::optional<std::string> dn, xt;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = pair.find('=');
    // Without a "=" the whole pair is the key and the value is empty.
    auto key = Unescape(pair.substr(0, eq));
    auto value = Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // A broken escape in any pair, even one that is not used, leaves the link without a name.
    if (!key || !value) return "";
    // The first occurrence wins even when empty, so "dn=&dn=x" falls through to xt.
    if (*key == "dn" && !dn) dn = *value;
    if (*key == "xt" && !xt) xt = *value;
  }
  if (dn && !dn->empty()) return *dn;
  if (xt && !xt->empty())
    return xt->substr(xt->rfind(':') == std::string::npos ? 0 : xt->rfind(':') + 1);
  return "";
}

json::Json BtFetcherManager::DefaultConfig() { return json::Encode(Config{}); }

Result<json::Json> BtFetcherManager::Store(fetcher::Fetcher& f) {
  const auto* b = dynamic_cast<const BtFetcher*>(&f);
  // A fetcher of another type is stored as default state instead of failing.
  return json::Encode(b ? b->Data() : FetcherData{});
}

std::optional<fetcher::RestoreBuilder> BtFetcherManager::Restore() {
  return fetcher::RestoreBuilder(
      [limit = metadata_timeout_](std::shared_ptr<fetcher::FetcherMeta> meta,
                                  const json::Json& state) -> std::shared_ptr<fetcher::Fetcher> {
        FetcherData data;
        if (!json::Decode(state, data)) data = FetcherData{};
        auto f = std::make_shared<BtFetcher>(std::move(meta), std::move(data));
        f->SetMetadataTimeout(limit);
        return f;
      });
}

Status BtFetcherManager::Close() {
  CloseClient();
  return Ok();
}

std::shared_ptr<fetcher::FetcherManager> NewBtFetcherManager(
    std::chrono::steady_clock::duration metadata_timeout) {
  return std::make_shared<BtFetcherManager>(metadata_timeout);
}

}  // namespace norvane::protocol::bt
