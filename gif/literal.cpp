// The literal LZW decoder, the plain algorithm the fast path is compared with: a
// bit-by-bit reader, the OutCode stack and AddPixel for every index.
#include "driver/error.h"
#include "gif/lzwtable.h"

bool ReadMinCodeSize(GifState& g, ByteWindow& in, std::FILE* out, LzwRun& s) {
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

uint16_t DecodeImageLiteral(GifState& g, ByteWindow& in, std::FILE* out) {
  CodeReader& r = g.reader;
  LzwTables& t = g.lzw;
  LzwRun s{};
  g.StoreZero = false;
  if (!ReadMinCodeSize(g, in, out, s)) return 1;

  int16_t OldCode = 0;
  uint8_t FinChar = 0;
  int16_t OutCount = 0;
  // The first code of the data, like the code after a clear code, is placed as it
  // comes and makes no table entry.
  bool afterClear = true;
  int16_t Code = ReadCodeLiteral(r);
  if (r.ReadError) return 1;
  while (Code != r.EOFCode) {
    if (Code == s.ClearCode) {
      ClearTable(s, r.CodeSize);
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
      AddEntry(t, s, r.CodeSize, OldCode, FinChar);
      OldCode = InCode;
    }
    Code = ReadCodeLiteral(r);
    if (r.ReadError) return 1;
  }
  return 0;
}
