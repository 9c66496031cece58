// Internal to the decoder: the fast code reader, inlined into the LZW loop.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "gif/gif.h"

// Reads the next sub-block whole into CompData. On end of file, a count byte of 0
// or a cut-short sub-block: prints the I/O message, sets ReadError, returns false.
bool ReadSubBlock(CodeReader& r, std::FILE* fh, std::FILE* out);

// The fast reader's position, held in registers by the decoder's hot loop and in
// CodeReader (BitBuf, BitCount, CompDataPointer, CompDataCount) between its runs.
struct CodeBits {
  uint64_t bits;   // as BitBuf
  uint32_t count;  // as BitCount
  uint16_t at;     // the next byte of CompData to load
  uint16_t end;    // the bytes in CompData
};
// 16 bytes, so that RefillAcross takes and returns it in two registers.
static_assert(sizeof(CodeBits) == 16, "CodeBits fits two registers");

inline CodeBits LoadBits(const CodeReader& r) {
  return CodeBits{r.BitBuf, r.BitCount, static_cast<uint16_t>(r.CompDataPointer),
                  static_cast<uint16_t>(r.CompDataCount)};
}

inline void SaveBits(CodeReader& r, const CodeBits& b) {
  r.BitBuf = b.bits;
  r.BitCount = static_cast<uint8_t>(b.count);
  r.CompDataPointer = static_cast<int16_t>(b.at);
  r.CompDataCount = static_cast<int16_t>(b.end);
}

// Fills b with the rest of the sub-block and then, while a code of `size` bits still
// lacks bits, with the next sub-blocks: exactly when the literal reader would read
// them. After a failed read b holds fewer than size bits (message printed).
// Takes and returns b by value, so that the caller's copy can stay in registers.
CodeBits RefillAcross(CodeReader& r, CodeBits b, unsigned size, std::FILE* fh, std::FILE* out);

// Tops b up to at least `size` bits; false after a failed read. While 8 bytes of the
// sub-block are left this is one 8-byte load, which fills the buffer to 56 to 63 bits:
// four codes of 12 bits or more.
inline bool Refill(CodeReader& r, CodeBits& b, unsigned size, std::FILE* fh, std::FILE* out) {
  if (b.end - b.at >= 8) {
    uint64_t v;
    std::memcpy(&v, r.CompData + b.at, 8);
    b.bits |= v << b.count;
    b.at = static_cast<uint16_t>(b.at + ((63 - b.count) >> 3));  // the whole bytes that fit
    b.count |= 56;                // the same as count + 8 * those bytes
    return true;
  }
  b = RefillAcross(r, b, size, fh, out);
  return b.count >= size;
}

// Takes the next code of `size` bits (mask = 2^size - 1) from b, which holds them.
inline unsigned TakeBits(CodeBits& b, unsigned size, unsigned mask) {
  const unsigned code = static_cast<unsigned>(b.bits) & mask;
  b.bits >>= size;
  b.count -= size;
  return code;
}

// The next code of `size` bits into code; false after a failed read.
inline bool ReadCode(CodeReader& r, CodeBits& b, unsigned size, unsigned mask, std::FILE* fh,
                     std::FILE* out, unsigned& code) {
  if (b.count < size && !Refill(r, b, size, fh, out)) return false;
  code = TakeBits(b, size, mask);
  return true;
}
