// Internal to the decoder: the fast code reader, inlined into the LZW loop.
#pragma once

#include <cstdio>

#include "gif/gif.h"

// Reads the next sub-block whole into CompData. On end of file, a count byte of 0
// or a cut-short sub-block: prints the I/O message, sets ReadError, returns false.
bool ReadSubBlock(CodeReader& r, std::FILE* fh, std::FILE* out);

// A bit accumulator over the current sub-block. A byte is taken exactly when the
// literal reader would take it (when more bits are needed than are held), so the
// next sub-block is read only when one of its bits is needed.
inline int16_t ReadCodeFast(CodeReader& r, std::FILE* fh, std::FILE* out) {
  while (r.BitCount < r.CodeSize) {
    if (r.CompDataPointer == r.CompDataCount && !ReadSubBlock(r, fh, out)) return r.EOFCode;
    r.BitBuf |= static_cast<uint32_t>(r.CompData[r.CompDataPointer]) << r.BitCount;
    r.CompDataPointer = static_cast<int16_t>(r.CompDataPointer + 1);
    r.BitCount = static_cast<uint8_t>(r.BitCount + 8);
  }
  const int16_t code = static_cast<int16_t>(r.BitBuf & ((1u << r.CodeSize) - 1));
  r.BitBuf >>= r.CodeSize;
  r.BitCount = static_cast<uint8_t>(r.BitCount - r.CodeSize);
  return code;
}
