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

inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Writes the string of a clean code (its Tail and Info) at dst from its pieces, the
// last piece first, and returns the string's first byte. Writes up to 7 bytes past
// the string's end.
inline uint8_t WritePieces(const LzwTables& t, uint8_t* dst, uint64_t tail, uint32_t info) {
  uint8_t* p = dst + (((info & 0xFFFFu) - 1) & ~7u);
  uint64_t piece = tail;
  unsigned code = info >> 16;
  Store64(p, piece);
  while (p != dst) {
    piece = t.Tail[code];
    code = t.Info[code] >> 16;
    p -= 8;
    Store64(p, piece);
  }
  return static_cast<uint8_t>(piece);
}

// Makes the entry at FreeCode, OldCode's string followed by f, in both views of the
// table. OldCode is clean.
inline void AddCleanEntry(LzwTables& t, unsigned FreeCode, unsigned OldCode, uint8_t f) {
  const uint64_t tail = t.Tail[OldCode];
  const uint32_t info = t.Info[OldCode];
  const unsigned used = info & 7u;  // bytes in OldCode's last piece; 0 when it is full
  t.Tail[FreeCode] = used != 0 ? tail | static_cast<uint64_t>(f) << (8 * used) : f;
  t.Info[FreeCode] = used != 0 ? info + 1 : (OldCode << 16 | ((info & 0xFFFFu) + 1));
  t.Prefix[FreeCode] = static_cast<uint16_t>(OldCode);
  t.Suffix[FreeCode] = f;
}

// The first byte of a clean code's string: byte 0 of its first piece.
inline uint8_t FirstByte(const LzwTables& t, unsigned code) {
  while ((t.Info[code] & 0xFFFFu) > 8) code = t.Info[code] >> 16;
  return static_cast<uint8_t>(t.Tail[code]);
}

inline void GrowWidth(unsigned FreeCode, unsigned& MaxCode, unsigned& size, unsigned& mask) {
  if (FreeCode >= MaxCode && size < kMaxCodeSize) {
    ++size;
    MaxCode <<= 1;
    mask = MaxCode - 1;
  }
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

  // Clean: every code since the last clear code (or the start) was a root, a table
  // code made since then, or FreeCode itself. Then Tail and Info are exact for every
  // code below FreeCode and no chain can loop, so a string is written from its cached
  // pieces, 8 bytes at a time. Any other code (above FreeCode, or a table code right
  // after a clear) is expanded the literal way, and so is every code up to the next
  // clear code. The literal Prefix and Suffix are kept up to date in both modes.
  for (int c = 0; c <= s.BitMask; ++c) {
    t.Tail[c] = static_cast<uint64_t>(c & 0xFF);
    t.Info[c] = 1;
  }
  t.Info[s.ClearCode] = 0;
  t.Info[s.ClearCode + 1] = 0;

  // Strings are written into this buffer and placed a chunk at a time. A string is
  // at most kOutCodeSize + 1 indices, and a piece may reach 7 bytes past its end.
  constexpr int kChunk = 1 << 14;
  alignas(8) uint8_t buf[kChunk + kOutCodeSize + 16];
  uint8_t* dst = buf;

  unsigned pos = r.BitPos, end = 8u * static_cast<unsigned>(r.CompDataCount);  // none read yet
  const unsigned ClearCode = static_cast<unsigned>(s.ClearCode);
  const unsigned EOFCode = ClearCode + 1;
  const unsigned BitMask = static_cast<unsigned>(s.BitMask);
  unsigned size = r.CodeSize;
  unsigned FreeCode = static_cast<unsigned>(s.FreeCode);
  unsigned MaxCode = static_cast<unsigned>(s.MaxCode);
  unsigned mask = (1u << size) - 1;
  unsigned OldCode = 0;
  uint8_t FinChar = 0;
  int16_t OutCount = 0;
  bool pending = false;  // a code already taken that literal mode handles first
  unsigned pendingCode = 0;
  // A clear code sets the width and the next table code back.
  const auto clear = [&] {
    size = s.InitCodeSize;
    MaxCode = 1u << size;
    mask = MaxCode - 1;
    FreeCode = static_cast<unsigned>(s.FirstFree);
  };

  enum class Mode { kAfterClear, kClean, kLiteral, kEnd, kFailed } mode = Mode::kAfterClear;
  while (mode == Mode::kAfterClear || mode == Mode::kClean || mode == Mode::kLiteral) {
    if (dst >= buf + kChunk) {
      PlaceRun(g, buf, static_cast<size_t>(dst - buf));
      dst = buf;
    }
    if (mode == Mode::kAfterClear) {
      // The first code of the data, like the code after a clear code, is placed as
      // it comes and makes no table entry.
      unsigned c;
      if (!TakeCode(r, pos, end, size, mask, fh, out, c)) {
        mode = Mode::kFailed;
        break;
      }
      if (c == EOFCode) {
        mode = Mode::kEnd;
      } else if (c == ClearCode) {
        clear();
      } else {
        OldCode = c;
        FinChar = static_cast<uint8_t>(c);
        *dst++ = FinChar;
        mode = c <= BitMask ? Mode::kClean : Mode::kLiteral;
      }
      continue;
    }

    if (mode == Mode::kClean) {
      // The hot loop: leaves only at a clear or end code, a failure, a full buffer,
      // or a code that is not clean.
      for (;;) {
        unsigned c;
        if (!TakeCode(r, pos, end, size, mask, fh, out, c)) {
          mode = Mode::kFailed;
          break;
        }
        uint8_t first;
        if (c < FreeCode) {
          const uint32_t info = t.Info[c];
          if (info == 0) {  // the clear or end code
            if (c == EOFCode) {
              mode = Mode::kEnd;
            } else {
              clear();
              mode = Mode::kAfterClear;
            }
            break;
          }
          first = WritePieces(t, dst, t.Tail[c], info);
          dst += info & 0xFFFFu;
          if (FreeCode < kTableSize) {
            AddCleanEntry(t, FreeCode, OldCode, first);
            ++FreeCode;
            GrowWidth(FreeCode, MaxCode, size, mask);
          }
        } else if (c == FreeCode) {
          // Not in the table yet: OldCode's string and its own first byte, which is
          // exactly the entry made now. That string was written last, and is in the
          // buffer unless the buffer was placed since.
          const unsigned oldLength = t.Info[OldCode] & 0xFFFFu;
          first = dst - buf >= oldLength ? *(dst - oldLength) : FirstByte(t, OldCode);
          AddCleanEntry(t, FreeCode, OldCode, first);
          ++FreeCode;
          GrowWidth(FreeCode, MaxCode, size, mask);
          WritePieces(t, dst, t.Tail[c], t.Info[c]);
          dst += t.Info[c] & 0xFFFFu;
        } else {
          // A code above FreeCode: it and the codes after it go the literal way.
          FinChar = FirstByte(t, OldCode);
          pending = true;
          pendingCode = c;
          mode = Mode::kLiteral;
          break;
        }
        OldCode = c;
        if (dst >= buf + kChunk) break;
      }
      continue;
    }

    // Literal mode, up to the next clear code.
    unsigned c = pendingCode;
    if (pending) {
      pending = false;
    } else {
      if (!TakeCode(r, pos, end, size, mask, fh, out, c)) {
        mode = Mode::kFailed;
        break;
      }
    }
    if (c == EOFCode) {
      mode = Mode::kEnd;
      continue;
    }
    if (c == ClearCode) {
      clear();
      mode = Mode::kAfterClear;
      continue;
    }
    s.FreeCode = static_cast<int16_t>(FreeCode);
    s.MaxCode = static_cast<int16_t>(MaxCode);
    r.CodeSize = static_cast<uint8_t>(size);
    if (!ExpandLiteral(t, s, out, static_cast<int16_t>(c), static_cast<int16_t>(OldCode), FinChar, OutCount)) {
      mode = Mode::kFailed;
      break;
    }
    *dst++ = FinChar;
    for (int16_t index = static_cast<int16_t>(OutCount - 1); index >= 0; --index) *dst++ = t.OutCode[index];
    OutCount = 0;
    AddEntry(t, r, s, static_cast<int16_t>(OldCode), FinChar);
    size = r.CodeSize;
    mask = (1u << size) - 1;
    FreeCode = static_cast<unsigned>(s.FreeCode);
    MaxCode = static_cast<unsigned>(s.MaxCode);
    OldCode = c;
  }
  r.BitPos = static_cast<uint16_t>(pos);
  r.CodeSize = static_cast<uint8_t>(size);
  // Pixels decoded before a failure stay in the store.
  PlaceRun(g, buf, static_cast<size_t>(dst - buf));
  return mode == Mode::kFailed ? 1 : 0;
}
