// Helpers that make each 16-bit wrap and reinterpretation visible where it happens.
// The C++17 compilers used here (g++, clang++) convert an out-of-range value to a
// narrower integer type modulo 2^n, which is what these rely on.
#pragma once

#include <cstdint>

// A sum or difference formed in 16 bits, as an unsigned 16-bit value: wraps.
constexpr uint16_t Wrap16(int64_t v) { return static_cast<uint16_t>(v); }

// The same 16 bits read as a signed 16-bit number (for "%d" output).
constexpr int16_t AsSigned16(uint16_t v) { return static_cast<int16_t>(v); }
