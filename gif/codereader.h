// Internal to the decoder: the fast code reader, inlined into the LZW loop (gif/README.md).
#pragma once

#include <cstdint>
#include <cstring>

#include "gif/gif.h"
#include "gif/hints.h"
#include "gif/window.h"

// The fast reader takes a code by its bit position in the current sub-block, which it
// reads in place in the window: one 8-byte load and a shift, with no branch that depends
// on the data. The position lives in registers in the decoder's hot loop and in
// CodeReader (Block, BitPos, CompDataCount) between the loop's runs; the loop keeps the
// window's Next only as block + end / 8, and SaveBits writes it back.
// (pos and end apart: clang++ keeps two adjacent 32-bit fields in one register and
// takes them apart at every code, photo-2048 101.6 to 90.4 M instructions.)
struct CodeBits {
  uint32_t pos;          // the bits of the sub-block taken so far
  const uint8_t* block;  // the current sub-block's first data byte
  uint32_t end;          // 8 times its bytes
};

// The current code width and 2^size - 1.
struct CodeWidth {
  unsigned size;
  unsigned mask;
};

inline CodeWidth WidthOf(unsigned size) { return CodeWidth{size, (1u << size) - 1}; }

inline CodeBits LoadBits(const CodeReader& r) {
  return CodeBits{r.BitPos, r.Block, 8u * static_cast<uint32_t>(r.CompDataCount)};
}

inline void SaveBits(CodeReader& r, CodeBits b) {
  r.Block = b.block;
  r.BitPos = static_cast<uint16_t>(b.pos);
  r.CompDataCount = static_cast<int16_t>(b.end / 8);
  r.In->Next = b.block + b.end / 8;
}

// 8 bytes from p, the first in the lowest, p anywhere in the window (kWindowSlack); the
// bytes outside the sub-block are shifted or masked off.
inline uint64_t LoadBytes(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The code of w.size bits at b.pos, which all lie in the sub-block.
inline unsigned CodeAt(CodeBits b, CodeWidth w) {
  return static_cast<unsigned>(LoadBytes(b.block + b.pos / 8) >> (b.pos & 7)) & w.mask;
}

// Prints the I/O message and sets ReadError; gives EOFCode. (The hot loop's position is
// not passed to it: a reference to it given to a call that is not inlined keeps it out
// of registers under clang++, and photos took 1.5 times as long.)
PICTYR_COLD unsigned ReadFailed(CodeReader& r);

// Starts the sub-block whose count byte is at `next` (the window's Next) when fewer than
// 256 bytes may be in the window, or its count byte is 0: returns its first data byte,
// with its count byte in front, or nullptr after a failed read (a count byte of 0 or
// the end of the file).
PICTYR_COLD const uint8_t* StartSubBlock(CodeReader& r, const uint8_t* next);

// A code that runs past the end of the current sub-block: its low bits are the ones left
// there (fewer than size), the rest come from the sub-blocks after it, each started
// (count byte and data taken from the window) when the code needs its first bit, as the
// literal reader does, so that both stop at the same byte. The count byte between two
// sub-blocks is never part of the bits. EOFCode after a failed read.
inline unsigned ReadCodeAcross(CodeReader& r, CodeBits& b, CodeWidth w) {
  // The code's first bits are the top `have` ones of the sub-block's last 2 bytes.
  unsigned have = b.end - b.pos;
  const unsigned skip = 16 - have;
  uint16_t last2;
  std::memcpy(&last2, b.block + b.end / 8 - 2, 2);
  uint64_t bits = last2;
  unsigned at = 16;  // where the next sub-block's bits join
  for (;;) {
    const uint8_t* next = b.block + b.end / 8;  // the count byte, or the slack at End
    if (r.In->End - next > 255 && *next != 0) {
      b.block = next + 1;  // a whole sub-block is in the window
      // Most sub-blocks are as long as the one before: then b.end stays, and where the
      // next one starts is known before this count byte is loaded (a predicted branch).
      if (!Likely(8u * *next == b.end)) b.end = 8u * *next;
    } else {
      b.block = StartSubBlock(r, next);
      if (b.block == nullptr) {  // no bits: the position is left at the window's Next
        b.block = r.In->Next;
        b.pos = 0;
        b.end = 0;
        return ReadFailed(r);
      }
      b.end = 8u * b.block[-1];
    }
    if (have + b.end >= w.size) {
      bits |= LoadBytes(b.block) << at;
      b.pos = w.size - have;
      return static_cast<unsigned>(bits >> skip) & w.mask;
    }
    // A sub-block of 1 byte that leaves the code short (fewer than 12 bits so far).
    bits |= uint64_t{b.block[0]} << at;
    at += 8;
    have += 8;
  }
}

// The next code of w.size bits; EOFCode after a failed read (ReadError set).
inline unsigned ReadCode(CodeReader& r, CodeBits& b, CodeWidth w) {
  if (b.pos + w.size <= b.end) {
    const unsigned code = CodeAt(b, w);
    b.pos += w.size;
    return code;
  }
  return ReadCodeAcross(r, b, w);
}
