// Internal to the decoder: the fast code reader, inlined into the LZW loop (gif/README.md).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "gif/gif.h"

// Reads the next sub-block whole into CompData. On end of file, a count byte of 0
// or a cut-short sub-block: prints the I/O message, sets ReadError, returns false.
bool ReadSubBlock(CodeReader& r, std::FILE* fh, std::FILE* out);

// The fast reader takes codes by bit position in CompData: a code whose bits all lie in
// the current sub-block is one 8-byte load and a shift, with no branch that depends
// on the data; one that runs past its end goes to TakeCodeAcross, which reads the next
// sub-block exactly when the literal reader would. The position is held in registers
// by the decoder's hot loop and in CodeReader (BitPos, CompDataCount) between its runs.
struct CodeBits {
  uint32_t pos;  // the bits of CompData taken so far
  uint32_t end;  // 8 times the bytes in CompData
};

inline CodeBits LoadBits(const CodeReader& r) {
  return CodeBits{r.BitPos, 8u * static_cast<uint32_t>(r.CompDataCount)};
}

inline void SaveBits(CodeReader& r, CodeBits b) { r.BitPos = static_cast<uint16_t>(b.pos); }

// The code of the bits at pos (mask = 2^size - 1); pos + size is at most the end.
inline unsigned TakeCodeAt(const CodeReader& r, uint32_t pos, unsigned mask) {
  uint64_t v;
  std::memcpy(&v, r.CompData + (pos >> 3), 8);
  return static_cast<unsigned>(v >> (pos & 7)) & mask;
}

// What TakeCodeAcross gives back, in two registers: the new position, the code, and
// false after a failed read (message printed, ReadError set).
struct Across {
  CodeBits bits;
  uint32_t code;
  bool ok;
};

// The n bytes (1 to 8) of a short sub-block, whose count byte was just read, into
// bytes, the first in the lowest byte: taken byte by byte from the stream's buffer,
// which costs less than a block read. False at the end of the file.
inline bool ReadShort(int32_t n, std::FILE* fh, uint64_t& bytes) {
  bytes = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int c = getc_unlocked(fh);
    if (c == EOF) return false;
    bytes |= static_cast<uint64_t>(c) << (8 * i);
  }
  return true;
}

// Prints the I/O message and sets ReadError: a failed Across.
Across ReadCodeFailed(CodeReader& r, CodeBits b, std::FILE* out);

// The rest of TakeCodeAcross, from the count byte n of the next sub-block, just read,
// when it is not 1: the `have` bytes still unread (at most 2) are in front.
Across TakeCodeFrom(CodeReader& r, CodeBits b, uint32_t have, uint64_t front, int32_t n,
                    unsigned size, unsigned mask, std::FILE* fh, std::FILE* out);

// Takes a code of `size` bits that starts at b.pos and reaches past b.end, reading
// each next sub-block when the code needs its first bit. The unread bytes of this
// sub-block (at most 2, as fewer than 12 bits are left) are kept in a register: a short
// next sub-block (1 to 8 bytes) is put after them at the front of CompData, so that
// the codes after it are again one load and a shift; a long one is read to the start
// of CompData as it stands. Takes b by value, so that the caller's copy can stay in
// registers.
Across TakeCodeAcross(CodeReader& r, CodeBits b, unsigned size, std::FILE* fh, std::FILE* out);

// The next code of `size` bits (mask = 2^size - 1) into code; false after a failed read.
inline bool ReadCode(CodeReader& r, CodeBits& b, unsigned size, unsigned mask, std::FILE* fh,
                     std::FILE* out, unsigned& code) {
  if (b.pos + size <= b.end) {
    code = TakeCodeAt(r, b.pos, mask);
    b.pos += size;
    return true;
  }
  const Across a = TakeCodeAcross(r, b, size, fh, out);
  b = a.bits;
  code = a.code;
  return a.ok;
}
