// Internal to the decoder: the per-image LZW values and the table steps that both
// decoders take the same way (the literal decoder and the fast one's literal mode).
#pragma once

#include <cstdint>
#include <cstdio>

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
bool ReadMinCodeSize(GifState& g, ByteWindow& in, std::FILE* out, LzwRun& s);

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
