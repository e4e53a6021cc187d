/*
 * Divides a file into byte ranges for parallel requests and words the error for a failed status
 * code.
 */
#include "norvane/protocol/http/chunk.h"

namespace norvane::protocol::http {

std::vector<Chunk> SplitChunk(bool range, std::int64_t size, std::int64_t connections) {
  if (!range) return {Chunk{}};
  const std::int64_t n = connections < 1 ? 1 : connections;
  const std::int64_t part = size / n;
  std::vector<Chunk> chunks;
  chunks.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    Chunk c;
    c.Begin = part * i;
    // 11 bytes over 4 connections give part = 2 and the ranges 0-1, 2-3, 4-5 and 6-10.
    c.End = i == n - 1 ? size - 1 : part * (i + 1) - 1;
    chunks.push_back(c);
  }
  return chunks;
}

std::string RequestErrorMessage(long code) {
  return "http request fail,code:" + std::to_string(code);
}

}  // namespace norvane::protocol::http
