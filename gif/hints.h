// The decoder's two compiler hints, for GNU-compatible compilers (g++, clang++); with
// any other compiler they do nothing. Each is used only where it was measured to pay
// in time under both compilers (gif/README.md, Speed).
#pragma once

// Tells the compiler which way a test mostly goes, so that it compiles a branch (which
// the processor predicts) rather than a select (which waits for both values).
#if defined(__GNUC__)
inline bool Likely(bool b) { return __builtin_expect(b, true); }
#else
inline bool Likely(bool b) { return b; }
#endif

// Marks a function that runs only off the hot paths, so that the compiler moves its calls,
// and the code that leads only to them, out of the way of the loops that make them.
#if defined(__GNUC__)
#define PICTYR_COLD __attribute__((cold))
#else
#define PICTYR_COLD
#endif
