// Helpers that make each 16-bit wrap and reinterpretation visible where it happens.
// The C++17 compilers used here (g++, clang++) convert an out-of-range value to a
// narrower integer type modulo 2^n, which is what these rely on.
#pragma once

#include <cstdint>

// A sum or difference formed in 16 bits, as an unsigned 16-bit value: wraps.
constexpr uint16_t Wrap16(int64_t v) { return static_cast<uint16_t>(v); }

// The same 16 bits read as a signed 16-bit number (for "%d" output).
constexpr int16_t AsSigned16(uint16_t v) { return static_cast<int16_t>(v); }

// A value computed without wrap-around, compared the way a 16-bit value "taken as
// unsigned" would be: where it fits 16 bits (-32768 to 65535) it is its 16-bit
// unsigned reading, exactly as the narrow arithmetic gives it; beyond that range it is
// huge, larger than any 16-bit bound (a negative number taken as unsigned is large).
constexpr int64_t AsUnsigned16OrHuge(int64_t v) {
  if (v >= 0 && v <= 0xFFFF) return v;
  if (v < 0 && v >= -32768) return v + 65536;
  return INT64_MAX;
}
