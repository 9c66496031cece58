// How the viewer's bound checks read a position that its 16-bit arithmetic would hold.
#pragma once

#include <cstdint>

// A value computed without wrap-around, compared the way a 16-bit value "taken as
// unsigned" would be: where it fits 16 bits (-32768 to 65535) it is its 16-bit
// unsigned reading, exactly as the narrow arithmetic gives it; beyond that range it is
// huge, larger than any 16-bit bound (a negative number taken as unsigned is large).
constexpr int64_t AsUnsigned16OrHuge(int64_t v) {
  if (v >= 0 && v <= 0xFFFF) return v;
  if (v < 0 && v >= -32768) return v + 65536;
  return INT64_MAX;
}
