// ByteRanges: a set of byte offsets of one file kept as sorted, disjoint,
// half-open intervals [begin, end). The crash loop uses it for what a
// server sent of a file and for what the task store recorded as written.
// A plain value; not shared between threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>

namespace corvel::bench {

class ByteRanges {
 public:
  void Add(std::int64_t begin, std::int64_t end) {
    if (end <= begin) return;
    // Merge with every interval that touches [begin, end).
    auto it = spans_.upper_bound(begin);
    if (it != spans_.begin() && std::prev(it)->second >= begin) --it;
    while (it != spans_.end() && it->first <= end) {
      begin = std::min(begin, it->first);
      end = std::max(end, it->second);
      it = spans_.erase(it);
    }
    spans_.emplace(begin, end);
  }
  void Add(const ByteRanges& other) {
    for (const auto& [b, e] : other.spans_) Add(b, e);
  }
  std::int64_t Size() const {
    std::int64_t n = 0;
    for (const auto& [b, e] : spans_) n += e - b;
    return n;
  }
  // Bytes in both sets.
  std::int64_t Overlap(const ByteRanges& other) const {
    std::int64_t n = 0;
    auto a = spans_.begin();
    auto b = other.spans_.begin();
    while (a != spans_.end() && b != other.spans_.end()) {
      const std::int64_t lo = std::max(a->first, b->first);
      const std::int64_t hi = std::min(a->second, b->second);
      if (hi > lo) n += hi - lo;
      if (a->second < b->second) {
        ++a;
      } else {
        ++b;
      }
    }
    return n;
  }
  bool Empty() const { return spans_.empty(); }

 private:
  std::map<std::int64_t, std::int64_t> spans_;  // begin → end
};

}  // namespace corvel::bench
