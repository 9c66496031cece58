// The whole program as a function: command line, stream header, block loop, viewer.
#pragma once

#include <cstdint>
#include <cstdio>

#include "gif/gif.h"

// Where the block loop stopped: the last introducer it read (0x3B the trailer, EOF the
// end of the file) and whether it was told to stop (DoImage's result for an image, 1
// for an extension or any other byte).
struct BlockLoopEnd {
  int32_t cmdcode;
  int16_t stop;
};

// The block loop: reads one introducer byte at a time from `in` after the stream header
// and decodes every image into g with `decode`, until the trailer (nothing after it is
// read), the end of the file, an extension, any other byte ("Unknown directive
// encountered.\n") or a failed image. Sets ImageNumber to 1 first. Fatal failures go
// through ERROR. The viewer's turn comes only when it stopped at the trailer.
BlockLoopEnd ReadBlocks(GifState& g, ByteWindow& in, std::FILE* out, DecodeFn decode = DecodeImage);

// Runs pictyr with the given arguments, reading commands from `in` and writing every
// message, prompt and frame to `out`. Returns the exit status: 0, or 1 after the
// usage text or a fatal error (whose message has then been written to `out`).
int RunPictyr(int argc, char** argv, std::FILE* in, std::FILE* out);
