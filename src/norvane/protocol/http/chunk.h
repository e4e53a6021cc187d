// Chunk: one byte range of the target file and how much of it is written;
// FetcherData: the chunk list as the task store keeps it between runs.
// Chunks are owned by their fetcher; each is written by its one worker.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "norvane/base/json_codec.h"

namespace norvane::protocol::http {

struct Chunk {
  std::int64_t Begin = 0;       // first byte
  std::int64_t End = 0;         // last byte, inclusive
  std::int64_t Downloaded = 0;  // the next byte to fetch is Begin + Downloaded
  bool failed = false;          // the last attempt failed (not stored)
  int retryTimes = 0;           // counted retries (not stored)

  // Bytes still missing; ≤ 0 means complete. Meaningless without ranges.
  std::int64_t remain() const { return End - Begin + 1 - Downloaded; }

  static constexpr auto JsonFields() {
    using json::Field;
    return std::tuple{Field("Begin", &Chunk::Begin), Field("End", &Chunk::End),
                      Field("Downloaded", &Chunk::Downloaded)};
  }
};

struct FetcherData {
  json::List<Chunk> Chunks;

  static constexpr auto JsonFields() {
    return std::tuple{json::Field("Chunks", &FetcherData::Chunks)};
  }
};

// One chunk per connection. Without range support a single chunk {0,0,0};
// with it, connections equal parts of size / connections bytes, the last one
// taking the remainder (so a file smaller than the count has empty chunks
// and one that covers it all). connections below 1 count as 1.
std::vector<Chunk> SplitChunk(bool range, std::int64_t size, std::int64_t connections);

// "http request fail,code:<code>".
std::string RequestErrorMessage(long code);

}  // namespace norvane::protocol::http
