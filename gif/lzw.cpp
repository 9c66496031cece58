// The LZW decoder: the decoding step of DoImage. DecodeImageLiteral is the plain
// algorithm; DecodeImage is the fast path, which must give the same store, the same
// messages and the same input position on every stream, corrupt ones included.
#include <cstring>

#include "driver/error.h"
#include "gif/codereader.h"
#include "gif/gif.h"

namespace {

// Per-image constants and the decoder's running values shared by both paths.
struct LzwRun {
  int16_t ClearCode;
  int16_t FirstFree;
  int16_t FreeCode;
  uint8_t InitCodeSize;
  int16_t MaxCode;
  int16_t BitMask;
};

// Set-up common to both paths. Returns false when the image fails.
bool StartImage(GifState& g, std::FILE* fh, std::FILE* out, LzwRun& s) {
  CodeReader& r = g.reader;
  const int m = std::fgetc(fh);
  if (m == EOF) ERROR("\n......I/O Error during decompression.\n");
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
  ResetCodeReader(r);
  // The roots are the codes below the clear code; a root's colour index is its low
  // 8 bits (with a minimum code size above 8 a root can exceed the map).
  s.BitMask = static_cast<int16_t>(s.ClearCode - 1);
  return true;
}

void ClearTable(CodeReader& r, LzwRun& s) {
  r.CodeSize = s.InitCodeSize;
  s.MaxCode = static_cast<int16_t>(1 << r.CodeSize);
  s.FreeCode = s.FirstFree;
}

// Makes the entry for FreeCode, unless the table is full: then no entry is made
// until the next clear code (a deferred clear).
inline bool AddEntry(LzwTables& t, CodeReader& r, LzwRun& s, int16_t OldCode, uint8_t FinChar) {
  if (s.FreeCode >= kTableSize) return false;
  t.Prefix[s.FreeCode] = static_cast<uint16_t>(OldCode);
  t.Suffix[s.FreeCode] = FinChar;
  s.FreeCode = static_cast<int16_t>(s.FreeCode + 1);
  if (s.FreeCode >= s.MaxCode && r.CodeSize < kMaxCodeSize) {
    r.CodeSize = static_cast<uint8_t>(r.CodeSize + 1);
    s.MaxCode = static_cast<int16_t>(s.MaxCode * 2);
  }
  return true;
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

}  // namespace

uint16_t DecodeImageLiteral(GifState& g, std::FILE* fh, std::FILE* out, int16_t colours) {
  (void)colours;  // the roots are bounded by the clear code, not by the map
  CodeReader& r = g.reader;
  LzwTables& t = g.lzw;
  LzwRun s{};
  if (!StartImage(g, fh, out, s)) return 1;

  int16_t OldCode = 0;
  uint8_t FinChar = 0;
  int16_t OutCount = 0;
  // The first code of the data, like the code after a clear code, is placed as it
  // comes and makes no table entry.
  bool afterClear = true;
  int16_t Code = ReadCodeLiteral(r, fh, out);
  if (r.ReadError) return 1;
  while (Code != r.EOFCode) {
    if (Code == s.ClearCode) {
      ClearTable(r, s);
      afterClear = true;  // a repeated clear code is one more clear, not a pixel
    } else if (afterClear) {
      OldCode = Code;
      FinChar = static_cast<uint8_t>(Code);
      AddPixel(g, FinChar);
      afterClear = false;
    } else {
      const int16_t InCode = Code;
      if (!ExpandLiteral(t, s, out, Code, OldCode, FinChar, OutCount)) return 1;
      AddPixel(g, FinChar);
      for (int16_t index = static_cast<int16_t>(OutCount - 1); index >= 0; --index)
        AddPixel(g, t.OutCode[index]);
      OutCount = 0;
      AddEntry(t, r, s, OldCode, FinChar);
      OldCode = InCode;
    }
    Code = ReadCodeLiteral(r, fh, out);
    if (r.ReadError) return 1;
  }
  return 0;
}

uint16_t DecodeImage(GifState& g, std::FILE* fh, std::FILE* out, int16_t colours) {
  (void)colours;
  CodeReader& r = g.reader;
  LzwTables& t = g.lzw;
  LzwRun s{};
  if (!StartImage(g, fh, out, s)) return 1;

  // Strings are written straight into this buffer, front to back, and placed a chunk
  // at a time. A string is at most kOutCodeSize + 1 indices.
  constexpr int kChunk = 1 << 14;
  uint8_t buf[kChunk + kOutCodeSize + 2];
  int fill = 0;

  // Clean: every code so far was a root, a table code made since the last clear, or
  // FreeCode itself. Then Length[] is exact and no chain can loop, so a string is
  // written back to front from its cached length. Any other code (above FreeCode, or
  // a table code right after a clear) drops to the literal expansion for the rest of
  // the image.
  bool clean = true;
  for (int16_t c = 0; c <= s.BitMask; ++c) t.Length[c] = 1;

  int16_t OldCode = 0;
  uint8_t FinChar = 0;
  int16_t OutCount = 0;
  bool afterClear = true;
  uint16_t status = 0;
  for (;;) {
    const int16_t Code = ReadCodeFast(r, fh, out);
    if (r.ReadError) {
      status = 1;
      break;
    }
    if (Code == r.EOFCode) break;
    if (Code == s.ClearCode) {
      ClearTable(r, s);
      afterClear = true;
      continue;
    }
    if (afterClear) {
      if (Code > s.BitMask) clean = false;
      OldCode = Code;
      FinChar = static_cast<uint8_t>(Code);
      buf[fill++] = FinChar;
      afterClear = false;
    } else if (clean && Code <= s.FreeCode) {
      int len;
      int16_t c;
      if (Code < s.FreeCode) {
        c = Code;
        len = t.Length[c];
      } else {  // FreeCode itself: OldCode's string followed by its own first byte
        c = OldCode;
        len = t.Length[c] + 1;
        buf[fill + len - 1] = FinChar;
      }
      uint8_t* p = buf + fill + t.Length[c] - 1;
      while (c > s.BitMask) {
        *p-- = t.Suffix[c];
        c = static_cast<int16_t>(t.Prefix[c]);
      }
      *p = static_cast<uint8_t>(c);
      FinChar = static_cast<uint8_t>(c);
      fill += len;
      const int16_t made = s.FreeCode;
      if (AddEntry(t, r, s, OldCode, FinChar))
        t.Length[made] = static_cast<uint16_t>(t.Length[OldCode] + 1);
      OldCode = Code;
    } else {
      clean = false;
      if (!ExpandLiteral(t, s, out, Code, OldCode, FinChar, OutCount)) {
        status = 1;
        break;
      }
      buf[fill++] = FinChar;
      for (int16_t index = static_cast<int16_t>(OutCount - 1); index >= 0; --index)
        buf[fill++] = t.OutCode[index];
      OutCount = 0;
      AddEntry(t, r, s, OldCode, FinChar);
      OldCode = Code;
    }
    if (fill >= kChunk) {
      PlaceRun(g, buf, static_cast<size_t>(fill));
      fill = 0;
    }
  }
  // Pixels decoded before a failure stay in the store.
  PlaceRun(g, buf, static_cast<size_t>(fill));
  return status;
}
