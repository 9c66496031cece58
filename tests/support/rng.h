// A fixed pseudo-random generator (xorshift32) for tests: the same cases on every
// platform and library, unlike the standard distributions.
#pragma once

#include <cstdint>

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

}  // namespace testsupport
