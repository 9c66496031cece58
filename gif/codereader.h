// Internal to the decoder: the fast code reader, inlined into the LZW loop.
#pragma once

#include <cstdio>
#include <cstring>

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
    r.BitBuf |= static_cast<uint64_t>(r.CompData[r.CompDataPointer]) << r.BitCount;
    r.CompDataPointer = static_cast<int16_t>(r.CompDataPointer + 1);
    r.BitCount = static_cast<uint8_t>(r.BitCount + 8);
  }
  const int16_t code = static_cast<int16_t>(r.BitBuf & ((1u << r.CodeSize) - 1));
  r.BitBuf >>= r.CodeSize;
  r.BitCount = static_cast<uint8_t>(r.BitCount - r.CodeSize);
  return code;
}

// The decoder's reader: the current sub-block copied into a buffer with room for an
// 8-byte load at any of its bytes, read by bit position. A code whose bits all lie
// in the copy is one load and a shift; only a code that runs past its end (or the
// first code of an image) goes to TakeCodeAcross, which reads the next sub-block.
// So a sub-block is read exactly when the literal reader would read it.
struct SubBlockCopy {
  uint8_t data[256 + 8];
};

// The code of `size` bits at bit position pos; pos + size is at most the copy's end.
inline unsigned TakeCodeAt(const SubBlockCopy& c, unsigned pos, unsigned mask) {
  uint64_t v;
  std::memcpy(&v, c.data + (pos >> 3), 8);
  return static_cast<unsigned>(v >> (pos & 7)) & mask;
}

// The result of TakeCodeAcross: the code and the new position and end, or ok false
// after a failed read (message printed, ReadError set).
struct CodeAcross {
  unsigned code;
  unsigned pos;
  unsigned end;
  bool ok;
};

// Takes a code of `size` bits that starts at pos and reaches past end (8 times the
// copy's length): the rest of this sub-block's bits, then those of the next ones.
CodeAcross TakeCodeAcross(CodeReader& r, SubBlockCopy& c, unsigned pos, unsigned end, unsigned size,
                          std::FILE* fh, std::FILE* out);

// Leaves the reader's own state as ReadCode would have it at this position.
void SyncReader(CodeReader& r, const SubBlockCopy& c, unsigned pos);
