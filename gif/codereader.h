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
// CodeReader (Block, BitPos, CompDataCount) between the loop's runs.
struct CodeBits {
  const uint8_t* block;  // the current sub-block's first data byte
  uint32_t pos;          // the bits of it taken so far
  uint32_t end;          // 8 times its bytes
};

// The current code width and 2^size - 1.
struct CodeWidth {
  unsigned size;
  unsigned mask;
};

inline CodeWidth WidthOf(unsigned size) { return CodeWidth{size, (1u << size) - 1}; }

inline CodeBits LoadBits(const CodeReader& r) {
  return CodeBits{r.Block, r.BitPos, 8u * static_cast<uint32_t>(r.CompDataCount)};
}

inline void SaveBits(CodeReader& r, CodeBits b) {
  r.Block = b.block;
  r.BitPos = static_cast<uint16_t>(b.pos);
  r.CompDataCount = static_cast<int16_t>(b.end / 8);
}

// 8 bytes from p, the first in the lowest. The window's slack makes every load that
// starts inside it readable; the bytes past the sub-block are shifted or masked off.
inline uint64_t LoadBytes(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The code of w.size bits at b.pos, which all lie in the sub-block.
inline unsigned CodeAt(CodeBits b, CodeWidth w) {
  return static_cast<unsigned>(LoadBytes(b.block + b.pos / 8) >> (b.pos & 7)) & w.mask;
}

// Prints the I/O message, sets ReadError and gives EOFCode.
PICTYR_COLD unsigned ReadFailed(CodeReader& r);

// A code that runs past the end of the current sub-block: its low bits are the ones left
// there (fewer than size), the rest come from the sub-blocks after it, each started
// (count byte and data taken from the window) when the code needs its first bit, as the
// literal reader does, so that both stop at the same byte. The count byte between two
// sub-blocks is never part of the bits. A count byte of 0 here is the block terminator
// met while the code still needs bits: there are no more data, so it fails like the end
// of the file. EOFCode after a failed read.
inline unsigned ReadCodeAcross(CodeReader& r, CodeBits& b, CodeWidth w) {
  ByteWindow& in = *r.In;
  unsigned have = b.end - b.pos;  // the code's bits so far
  uint64_t bits = LoadBytes(b.block + b.pos / 8) >> (b.pos & 7) & ((1u << have) - 1);
  for (;;) {
    if (in.Next == in.End && Refill(in, 1) == 0) return ReadFailed(r);
    const unsigned n = *in.Next++;  // the count byte
    if (n == 0) return ReadFailed(r);
    if (Available(in) < n && Refill(in, n) < n) {
      in.Next = in.End;  // a cut-short sub-block is taken to the end of the file
      return ReadFailed(r);
    }
    b.block = in.Next;
    in.Next += n;
    b.end = 8 * n;
    bits |= LoadBytes(b.block) << have;  // have is at most 11 here
    if (have + b.end >= w.size) {
      b.pos = w.size - have;
      return static_cast<unsigned>(bits) & w.mask;
    }
    have += b.end;  // a sub-block too short for the rest of the code
    bits &= (1u << have) - 1;
  }
}

// The next code of w.size bits; EOFCode after a failed read (ReadError set).
inline unsigned ReadCode(CodeReader& r, CodeBits& b, CodeWidth w) {
  if (Likely(b.pos + w.size <= b.end)) {
    const unsigned code = CodeAt(b, w);
    b.pos += w.size;
    return code;
  }
  return ReadCodeAcross(r, b, w);
}
