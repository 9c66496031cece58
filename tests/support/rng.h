// A fixed pseudo-random generator (xorshift32) for tests: the same cases on every
// platform and library, unlike the standard distributions; and the random pictures
// drawn from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

struct Rng {
  uint32_t x;
  uint32_t Next() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }
  int Range(int lo, int hi) { return lo + Below(hi - lo + 1); }
  bool OneIn(int n) { return Below(n) == 0; }
};

// n colour indices below `limit`, of one kind picked at random: noise, runs of up to
// 300 equal pixels, or short periods (which make long LZW strings).
inline std::vector<uint8_t> RandomPixels(Rng& rng, size_t n, int limit) {
  std::vector<uint8_t> p;
  p.reserve(n);
  const int kind = rng.Below(3);
  while (p.size() < n) {
    if (kind == 0) {
      p.push_back(static_cast<uint8_t>(rng.Below(limit)));
    } else if (kind == 1) {
      const uint8_t v = static_cast<uint8_t>(rng.Below(limit));
      for (int run = rng.Range(1, 300); run > 0 && p.size() < n; --run) p.push_back(v);
    } else {
      const int period = rng.Range(1, 13);
      for (size_t i = 0; p.size() < n && i < 97; ++i)
        p.push_back(static_cast<uint8_t>(p.size() % static_cast<size_t>(period) %
                                         static_cast<size_t>(limit)));
    }
  }
  return p;
}

}  // namespace testsupport
