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

// The decoder's own copy of the reader's position, kept in registers through the
// LZW loop: a 64-bit accumulator and the current sub-block's untaken bytes. Bits
// above `count` are either 0 or the very bits of the bytes that come next, so OR-ing
// those bytes in again changes nothing.
struct WideBits {
  uint64_t buf;
  unsigned count;      // bits held in buf, 0 to 63
  const uint8_t* p;    // next byte of CompData to take
  const uint8_t* end;  // CompData + CompDataCount
};

inline WideBits LoadWideBits(const CodeReader& r) {
  return WideBits{r.BitBuf, r.BitCount, r.CompData + r.CompDataPointer, r.CompData + r.CompDataCount};
}

inline void StoreWideBits(CodeReader& r, const WideBits& b) {
  r.BitBuf = b.buf;
  r.BitCount = static_cast<uint8_t>(b.count);
  r.CompDataPointer = static_cast<int16_t>(b.p - r.CompData);
}

// Takes bytes one at a time until `size` bits are held, reading the next sub-block
// only when the current one is used up. After a failed read ReadError is set. Takes
// and returns the state by value, so that the caller's copy stays in registers.
WideBits RefillSlow(CodeReader& r, WideBits b, unsigned size, std::FILE* fh, std::FILE* out);

// Tops the accumulator up from the current sub-block (eight bytes at once while at
// least eight remain), and takes the next sub-block only when the code needs its bits.
// False after a failed read (ReadError set).
inline bool Refill(CodeReader& r, WideBits& b, unsigned size, std::FILE* fh, std::FILE* out) {
  if (b.end - b.p >= 8) {
    uint64_t v;
    std::memcpy(&v, b.p, 8);
    b.buf |= v << b.count;
    b.p += (63 - b.count) >> 3;
    b.count |= 56;
    return true;
  }
  if (b.count >= size) return true;
  b = RefillSlow(r, b, size, fh, out);
  return r.ReadError == 0;
}

// The next `size`-bit code; the accumulator holds at least `size` bits.
inline unsigned TakeCode(WideBits& b, unsigned size) {
  const unsigned code = static_cast<unsigned>(b.buf) & ((1u << size) - 1);
  b.buf >>= size;
  b.count -= size;
  return code;
}
