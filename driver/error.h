// The fatal-error routine: every fatal failure of the program goes through ERROR.
#pragma once

#include <stdexcept>
#include <string>

// ERROR does not print or exit by itself: it throws this, and the run's outermost
// frame (RunPictyr) prints the message, flushes and returns status 1. That keeps the
// observable behaviour (message on standard output, exit status 1, buffered output
// flushed) while letting tests and the fuzzer run fatal paths in-process.
struct FatalError : std::runtime_error {
  explicit FatalError(const char* str) : std::runtime_error(str) {}
};

[[noreturn]] void ERROR(const char* str);
