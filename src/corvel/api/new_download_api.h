// NewDownloadApi: a new download from any link the engine's protocols take
// (an http(s) URL, a magnet link, a .torrent by path, file: URL or data
// URI), in two steps so the user sees what the link holds before choosing
// the folder, the connections and the files. It only checks arguments and
// turns the engine's answers into envelopes; the engine keeps the resolve.
// Stateless apart from the services; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvel/api/services.h"
#include "corvel/model/response/response.h"

namespace corvel::api {

inline constexpr std::int64_t kMaxConnections = 128;

class NewDownloadApi {
 public:
  explicit NewDownloadApi(const Services& s) : s_(s) {}

  // data {"id", "name", "size", "files": [{"name", "path", "size"}]}.
  response::Response ResolveLink(const std::string& link);
  // folder "" is the current download folder; connections 0 the protocol's
  // default; selectFiles empty selects every file. data the new task's ID.
  response::Response CreateDownload(const std::string& resolveId, const std::string& folder,
                                    std::int64_t connections,
                                    const std::vector<std::int64_t>& selectFiles);

 private:
  const Services& s_;
};

}  // namespace corvel::api
