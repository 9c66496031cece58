// Internal to the decoder: the fast code reader, inlined into the LZW loop.
#pragma once

#include <cstdio>
#include <cstring>

#include "gif/gif.h"

// Reads the next sub-block whole into CompData. On end of file, a count byte of 0
// or a cut-short sub-block: prints the I/O message, sets ReadError, returns false.
bool ReadSubBlock(CodeReader& r, std::FILE* fh, std::FILE* out);

// The fast reader takes codes by bit position pos in CompData; end is 8 times the
// sub-block's length. A code whose bits all lie in the current sub-block is one
// 8-byte load and a shift; one that runs past its end goes to TakeCodeAcross, which
// reads the next sub-block exactly when the literal reader would. The caller keeps
// pos and end: the LZW loop in registers, ReadCode in BitPos.

// The code of `size` bits at bit position pos; pos + size is at most the end.
inline unsigned TakeCodeAt(const CodeReader& r, unsigned pos, unsigned mask) {
  uint64_t v;
  std::memcpy(&v, r.CompData + (pos >> 3), 8);
  return static_cast<unsigned>(v >> (pos & 7)) & mask;
}

// Takes a code of `size` bits that starts at pos and reaches past end: the rest of
// this sub-block's bits, then those of the next ones. False after a failed read
// (message printed, ReadError set).
bool TakeCodeAcross(CodeReader& r, unsigned& pos, unsigned& end, unsigned size, std::FILE* fh,
                    std::FILE* out, unsigned& code);

// The next code of `size` bits (mask = 2^size - 1); false after a failed read.
inline bool TakeCode(CodeReader& r, unsigned& pos, unsigned& end, unsigned size, unsigned mask,
                     std::FILE* fh, std::FILE* out, unsigned& code) {
  if (pos + size <= end) {
    code = TakeCodeAt(r, pos, mask);
    pos += size;
    return true;
  }
  return TakeCodeAcross(r, pos, end, size, fh, out, code);
}
