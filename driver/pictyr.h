// The whole program as a function: command line, stream header, block loop, viewer.
#pragma once

#include <cstdio>

// Runs pictyr with the given arguments, reading commands from `in` and writing every
// message, prompt and frame to `out`. Returns the exit status: 0, or 1 after the
// usage text or a fatal error (whose message has then been written to `out`).
int RunPictyr(int argc, char** argv, std::FILE* in, std::FILE* out);
