// Internal to the decoder: the per-image LZW values and the table steps that both
// decoders take the same way (the literal decoder and the fast one's literal mode).
#pragma once

#include <cstdint>
#include <cstdio>

#include "driver/error.h"
#include "gif/gif.h"

// Per-image constants and the running values of the table, one set per decoder.
struct LzwRun {
  int16_t ClearCode;
  int16_t FirstFree;
  int16_t FreeCode;
  uint8_t InitCodeSize;
  int16_t MaxCode;
  int16_t BitMask;
};

// Reads the image's minimum code size and sets up the clear and end codes, the code
// width and the reader; common to both paths. Returns false when the image fails.
// (Inline: the fast decoder's LzwRun stays in registers only if its address is never
// passed to a call.)
inline bool ReadMinCodeSize(GifState& g, ByteWindow& in, std::FILE* out, LzwRun& s) {
  CodeReader& r = g.reader;
  const int32_t m = TakeByte(in);
  if (m < 0) ERROR("\n......I/O Error during decompression.\n");
  // From 12 up the first table code lies beyond the tables, and codes would be
  // wider than 12 bits.
  if (m > 11) {
    std::fputs("\nCorrupt GIF file (CodeSize)\n", out);
    return false;
  }
  r.CodeSize = static_cast<uint8_t>(m);
  s.ClearCode = static_cast<int16_t>(1 << m);
  r.EOFCode = static_cast<int16_t>(s.ClearCode + 1);
  s.FirstFree = static_cast<int16_t>(s.ClearCode + 2);
  s.FreeCode = s.FirstFree;
  r.CodeSize = static_cast<uint8_t>(r.CodeSize + 1);
  s.InitCodeSize = r.CodeSize;
  s.MaxCode = static_cast<int16_t>(1 << r.CodeSize);
  r.In = &in;
  r.Out = out;
  ResetCodeReader(r);
  // The roots are the codes below the clear code; a root's colour index is its low
  // 8 bits (with a minimum code size above 8 a root can exceed the map).
  s.BitMask = static_cast<int16_t>(s.ClearCode - 1);
  return true;
}

inline void ClearTable(LzwRun& s, uint8_t& CodeSize) {
  CodeSize = s.InitCodeSize;
  s.MaxCode = static_cast<int16_t>(1 << CodeSize);
  s.FreeCode = s.FirstFree;
}

// Makes the entry for FreeCode, unless the table is full: then no entry is made
// until the next clear code (a deferred clear).
inline void AddEntry(LzwTables& t, LzwRun& s, uint8_t& CodeSize, int16_t OldCode, uint8_t FinChar) {
  if (s.FreeCode >= kTableSize) return;
  t.Prefix[s.FreeCode] = static_cast<uint16_t>(OldCode);
  t.Suffix[s.FreeCode] = FinChar;
  s.FreeCode = static_cast<int16_t>(s.FreeCode + 1);
  if (s.FreeCode >= s.MaxCode && CodeSize < kMaxCodeSize) {
    CodeSize = static_cast<uint8_t>(CodeSize + 1);
    s.MaxCode = static_cast<int16_t>(s.MaxCode * 2);
  }
}

// Expands Code the literal way onto the OutCode stack. Returns false (message
// printed) when the chain is longer than the stack: a corrupt, looping table.
inline bool ExpandLiteral(LzwTables& t, const LzwRun& s, std::FILE* out, int16_t Code,
                          int16_t OldCode, uint8_t& FinChar, int16_t& OutCount) {
  int16_t CurCode = Code;
  if (CurCode >= s.FreeCode) {  // not in the table yet: OldCode's string + its first byte
    CurCode = OldCode;
    t.OutCode[OutCount] = FinChar;
    OutCount = static_cast<int16_t>(OutCount + 1);
  }
  while (CurCode > s.BitMask) {
    // A looping corrupt table would push forever; the stack bounds the string.
    if (OutCount > kOutCodeSize - 1) {
      std::fputs("\nCorrupt GIF file (OutCount)\n", out);
      return false;
    }
    t.OutCode[OutCount] = t.Suffix[CurCode];
    OutCount = static_cast<int16_t>(OutCount + 1);
    CurCode = static_cast<int16_t>(t.Prefix[CurCode]);
  }
  FinChar = static_cast<uint8_t>(CurCode);  // low 8 bits
  return true;
}
