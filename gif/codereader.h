// Internal to the decoder: the fast code reader, inlined into the LZW loop (gif/README.md).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "gif/gif.h"
#include "gif/hints.h"

// Reads the next sub-block whole into CompData. On end of file, a count byte of 0
// or a cut-short sub-block: prints the I/O message, sets ReadError, returns false.
bool ReadSubBlock(CodeReader& r, std::FILE* fh, std::FILE* out);

// The fast reader takes codes by bit position in CompData: a code whose bits all lie in
// the current sub-block is one 8-byte load and a shift, with no branch that depends
// on the data; one that runs past its end goes to ReadCodeAcross, which reads the next
// sub-block exactly when the literal reader would. The position is held in registers
// by the decoder's hot loop and in CodeReader (BitPos, CompDataCount) between its runs.
struct CodeBits {
  uint32_t pos;  // the bits of CompData taken so far
  uint32_t end;  // 8 times the bytes in CompData
};

inline CodeBits LoadBits(const CodeReader& r) {
  return CodeBits{r.BitPos, 8u * static_cast<uint32_t>(r.CompDataCount)};
}

inline void SaveBits(CodeReader& r, CodeBits b) {
  r.BitPos = static_cast<uint16_t>(b.pos);
  r.CompDataCount = static_cast<int16_t>(b.end / 8);
}

// The code of the bits at pos (mask = 2^size - 1); pos + size is at most the end.
inline unsigned TakeCodeAt(const CodeReader& r, uint32_t pos, unsigned mask) {
  uint64_t v;
  std::memcpy(&v, r.CompData + (pos >> 3), 8);
  return static_cast<unsigned>(v >> (pos & 7)) & mask;
}

// What TakeCodeFrom gives back, in two registers: the new position, the code, and
// false after a failed read (message printed, ReadError set).
struct Across {
  CodeBits bits;
  uint32_t code;
  bool ok;
};

// The rest of ReadCodeAcross, from n, the count byte of the next sub-block just read
// when it is not 1, or EOF after a failed read: the bytes still unread (b.end / 8, at
// most 2) are in front. Cold: it runs at most once a sub-block of more than 1 byte.
PICTYR_COLD Across TakeCodeFrom(CodeReader& r, CodeBits b, uint64_t front, int32_t n, unsigned size,
                                std::FILE* fh, std::FILE* out);

// Takes a code of `size` bits (mask = 2^size - 1) that starts at b.pos and reaches past
// b.end into code, reading each next sub-block when the code needs its first bit; false
// after a failed read (message printed, ReadError set). The unread bytes of this
// sub-block (at most 2, as fewer than 12 bits are left) are kept in a register, front.
// Sub-blocks of 1 byte (a file of them has one per data byte) join front here, taken
// from the stream's buffer: front is stored as CompData's first 8 bytes and the code
// cut from it, so that the codes after it are again one load and a shift, and the next
// load of front lies within that one store (a load of bytes of two stores would stall).
// Any other sub-block goes to TakeCodeFrom. Inline, so that a loop with registers to
// spare can take the 1-byte sub-blocks without a call.
inline bool ReadCodeAcross(CodeReader& r, CodeBits& b, unsigned size, unsigned mask, std::FILE* fh,
                           std::FILE* out, unsigned& code) {
  // The bytes still holding unread bits (at most 2), then zeros: CompData keeps at least
  // 4 zero bytes after its last.
  uint32_t front;  // at most 3 bytes: 2 kept, 1 more
  std::memcpy(&front, r.CompData + b.pos / 8, 4);
  b.end -= b.pos & ~7u;  // from here on 8 times the bytes in front
  b.pos &= 7;
  for (;;) {
    int32_t n = getc_unlocked(fh);
    if (n == 1) {
      n = getc_unlocked(fh);  // the data byte
      if (n != EOF) {
        front |= static_cast<uint32_t>(n) << b.end;  // b.end is at most 16 here
        b.end += 8;
        if (b.pos + size <= b.end) break;
        continue;
      }
    }
    const Across a = TakeCodeFrom(r, b, front, n, size, fh, out);
    b = a.bits;
    code = a.code;
    return a.ok;
  }
  const uint64_t first8 = front;  // one store of CompData's first 8 bytes
  std::memcpy(r.CompData, &first8, 8);
  code = front >> b.pos & mask;
  b.pos += size;
  return true;
}

// The next code of `size` bits (mask = 2^size - 1) into code; false after a failed read.
inline bool ReadCode(CodeReader& r, CodeBits& b, unsigned size, unsigned mask, std::FILE* fh,
                     std::FILE* out, unsigned& code) {
  if (b.pos + size <= b.end) {
    code = TakeCodeAt(r, b.pos, mask);
    b.pos += size;
    return true;
  }
  return ReadCodeAcross(r, b, size, mask, fh, out, code);
}
