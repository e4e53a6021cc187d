// The one-byte probe sent before a download: "Range: bytes=0-0", the
// answer's status and headers kept, its body never read.
//
// Stateless; safe from any thread.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "norvane/base/error.h"
#include "norvane/protocol/http/curl_client.h"
#include "norvane/protocol/http/probe.h"

namespace norvane::protocol::http {

struct ProbeAnswer {
  long status = 0;
  ResponseHeaders headers;  // of the final answer, after redirects
};

// Sends req with the first byte asked for and waits for the answer's
// headers, at most limit in all. A transport failure is returned.
[[nodiscard]] Result<ProbeAnswer> SendProbe(const PreparedRequest& req,
                                            const ClientSettings& client,
                                            std::chrono::milliseconds limit);

}  // namespace norvane::protocol::http
