// In-process decoding for tests: a GIF byte stream through the program's own stream
// header, picture store and block loop, with what it printed, where it stopped and
// the store it left; and the in-memory streams and windows the tests read from and write to.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/pictyr.h"
#include "gif/gif.h"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// An output stream that collects what is written to it in memory.
struct MemOut {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* f = open_memstream(&buf, &len);

  MemOut() = default;
  MemOut(const MemOut&) = delete;
  MemOut& operator=(const MemOut&) = delete;
  ~MemOut();
  std::string Text();  // everything written so far
};

// An input stream over a copy of the bytes (none at all included).
struct MemIn {
  Bytes copy;
  std::FILE* f;

  explicit MemIn(const Bytes& bytes);
  MemIn(const MemIn&) = delete;
  MemIn& operator=(const MemIn&) = delete;
  ~MemIn();
};

// A byte window over a copy of the bytes (none at all included), closed with it.
struct MemWindow {
  ByteWindow w{};

  explicit MemWindow(const Bytes& bytes);
  MemWindow(const MemWindow&) = delete;
  MemWindow& operator=(const MemWindow&) = delete;
  ~MemWindow();
};

struct Decoded {
  std::string text;           // everything printed, a fatal message included
  int status = 0;             // 1 after a fatal failure (through ERROR), else 0
  BlockLoopEnd end{EOF, -1};  // where the block loop stopped; {EOF, -1} if it did not
  uint32_t images = 0;        // images begun
  long position = 0;          // bytes of the input taken
  int next = EOF;             // the byte after that position
  Bytes store;                // the whole store, row after row, gd_Width + 1 bytes each
};

// The stream header, the store and the block loop on a fresh state, with `decode`.
Decoded DecodeFile(const Bytes& file, DecodeFn decode = DecodeImage);
// The block loop alone on g as it is (stream header read, store allocated): `input`
// starts at the first block introducer.
Decoded DecodeBlocks(GifState& g, const Bytes& input, DecodeFn decode = DecodeImage);

}  // namespace testsupport
