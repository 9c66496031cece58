// The fast LZW decoder, DecodeImage: it must give the same store, the same messages and
// the same input position as DecodeImageLiteral (literal.cpp) on every stream, corrupt
// ones included. gif/README.md follows it through a worked example.
#include <algorithm>
#include <cstring>

#include "gif/codereader.h"
#include "gif/destination.h"
#include "gif/gif.h"
#include "gif/lzwtable.h"

namespace {

inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void Copy16(uint8_t* to, const uint8_t* from) {
  uint8_t v[16];
  std::memcpy(v, from, 16);
  std::memcpy(to, v, 16);
}

// Writes the string of a clean code (its Tail and chain record) at dst from its pieces, the
// last piece first, and returns the string's first byte. Writes up to 7 bytes past
// the string's end.
inline uint8_t WritePieces(const LzwTables& t, uint8_t* dst, uint64_t tail, ChainRecord chain) {
  if (chain.Length <= 8) {  // one piece: most strings of a photograph
    Store64(dst, tail);
    return static_cast<uint8_t>(tail);
  }
  uint8_t* q = dst + ((chain.Length - 1u) & ~7u);  // where the last piece starts
  uint64_t piece = tail;
  size_t code = chain.Head;
  Store64(q, piece);
  for (; q - dst >= 16; q -= 16) {  // two pieces a round: long strings of flat areas
    Store64(q - 8, t.Tail[code]);
    code = t.Chains[code].Head;
    piece = t.Tail[code];
    code = t.Chains[code].Head;
    Store64(q - 16, piece);
  }
  if (q != dst) {
    piece = t.Tail[code];
    Store64(dst, piece);
  }
  return static_cast<uint8_t>(piece);
}

// Makes the entry at FreeCode, OldCode's string followed by f, in both views of the
// table. OldCode is clean.
inline void AddCleanEntry(LzwTables& t, unsigned FreeCode, unsigned OldCode, uint8_t f) {
  const ChainRecord old = t.Chains[OldCode];
  const unsigned used = old.Length & 7u;  // bytes in OldCode's last piece; 0 when it is full
  // f joins OldCode's last piece, or starts a new one after all of OldCode's.
  t.Tail[FreeCode] = used != 0 ? t.Tail[OldCode] | static_cast<uint64_t>(f) << (8 * used) : f;
  t.Chains[FreeCode] = ChainRecord{static_cast<uint16_t>(old.Length + 1),
                                   used != 0 ? old.Head : static_cast<uint16_t>(OldCode)};
  t.Prefix[FreeCode] = static_cast<uint16_t>(OldCode);
  t.Suffix[FreeCode] = f;
}

// The first byte of a clean code's string: byte 0 of its first piece.
inline uint8_t FirstByte(const LzwTables& t, unsigned code) {
  while (t.Chains[code].Length > 8) code = t.Chains[code].Head;
  return static_cast<uint8_t>(t.Tail[code]);
}

// Takes the codes from `from` up to `to` (not included) out of the table's chain records.
void ClearChains(LzwTables& t, int from, int to) {
  std::memset(t.Chains + from, 0, sizeof(ChainRecord) * static_cast<size_t>(to - from));
}

// The roots are strings of one byte. Every other code has length 0 until its entry is
// made: the clear and end codes, and the codes not in the table yet, so that the hot
// loop's one test on the length catches them all.
void StartChains(LzwTables& t, const LzwRun& s) {
  for (int c = 0; c <= s.BitMask; ++c) {
    t.Tail[c] = static_cast<uint64_t>(c & 0xFF);
    t.Chains[c] = ChainRecord{1, 0};
  }
  ClearChains(t, s.ClearCode, kTableSize);
}

// The fast decoder's state for one image; the code reader's position is in g.reader.
struct FastRun {
  GifState& g;
  LzwRun s;
  int16_t OldCode;
  uint8_t FinChar;  // the first byte of OldCode's string, for literal mode
  int32_t Pending;  // a code the clean loop took that literal mode handles first; -1: none
  Destination dest;
};

// clean: every code since the last clear (or the start) was a root, a table code made
// since then, or FreeCode itself. Then Tail and Chains are exact for every code below
// FreeCode and no chain can loop. literal: any other code was met; every code up to the
// next clear code is expanded the literal way.
enum class Mode { kAfterClear, kClean, kLiteral, kEnd, kFailed };

// A clear or end code met in any mode (the code reader gives the end code after a failed
// read). A clear code takes the entries made since the last one out of the chain records.
Mode ClearOrEnd(FastRun& d, unsigned c) {
  if (c == static_cast<unsigned>(d.s.ClearCode) + 1)
    return d.g.reader.ReadError ? Mode::kFailed : Mode::kEnd;
  ClearChains(d.g.lzw, d.s.FirstFree, d.s.FreeCode);
  ForgetPlaces(d.dest, d.s.FirstFree, d.s.FreeCode);
  ClearTable(d.s, d.g.reader.CodeSize);
  return Mode::kAfterClear;
}

// The first code of the data, like the code after a clear code, is placed as it comes
// and makes no table entry. A repeated clear code is one more clear, not a pixel.
Mode AfterClear(FastRun& d) {
  const int16_t c = ReadCode(d.g.reader);
  if (c == d.s.ClearCode || c == d.s.ClearCode + 1) return ClearOrEnd(d, static_cast<unsigned>(c));
  d.OldCode = c;
  d.FinChar = static_cast<uint8_t>(c);
  *d.dest.dst++ = d.FinChar;
  return c <= d.s.BitMask ? Mode::kClean : Mode::kLiteral;
}

// The hot loop, over codes whose strings are written from their pieces. Ends at a
// clear or end code, a failure, a full buffer or a code that is not clean. The
// running values live in locals for the loop, so that stores into the buffer do not
// make the compiler reload them.
template <bool kPlaces>
Mode Clean(FastRun& d) {
  LzwTables& t = d.g.lzw;
  CodeReader& r = d.g.reader;
  CodeBits bits = LoadBits(r);
  CodeWidth width = WidthOf(r.CodeSize);
  unsigned FreeCode = static_cast<unsigned>(d.s.FreeCode);
  unsigned OldCode = static_cast<unsigned>(d.OldCode);
  uint8_t* dst = d.dest.dst;
  uint8_t* const full = d.dest.full;
  uint32_t* const places = kPlaces ? d.dest.Places : nullptr;
  // Where OldCode's string starts in this row, when a long path wrote it since the loop
  // started (the entry made next begins there); nullptr otherwise.
  const uint8_t* oldAt = nullptr;
  // Makes the entry at FreeCode: OldCode's string and the first byte of the current one.
  const auto makeEntry = [&](uint8_t first) {
    // Below the last code of the width (mask) nothing but the entry: the test needs no
    // register of its own.
    if (FreeCode < width.mask) {
      AddCleanEntry(t, FreeCode, OldCode, first);
      ++FreeCode;
    } else if (FreeCode < kTableSize) {  // else full: no entry until the next clear
      AddCleanEntry(t, FreeCode, OldCode, first);
      ++FreeCode;
      if (FreeCode >= 1u << width.size && width.size < kMaxCodeSize)
        width = WidthOf(width.size + 1);
    }
  };
  Mode next = Mode::kClean;
  unsigned c = 0;
  for (;;) {
    // ReadCode, with the buffer's test where a code runs into the next sub-block. After
    // a failed read the code is the end code.
    if (bits.pos + width.size <= bits.end) {
      c = CodeAt(bits, width);
      bits.pos += width.size;
    } else {
      if (dst >= full) break;  // the buffer is placed between two codes
      c = ReadCodeAcross(r, bits, width);
    }
    const ChainRecord chain = t.Chains[c];
    if (chain.Length - 1u < 8u) {  // a string of one piece, 1 to 8 bytes
      const uint64_t tail = t.Tail[c];
      Store64(dst, tail);
      dst += chain.Length;
      makeEntry(static_cast<uint8_t>(tail));
      OldCode = c;
      if (kPlaces) oldAt = nullptr;
      continue;
    }
    if (chain.Length != 0) {
      uint8_t first;
      if (!kPlaces) {
        first = WritePieces(t, dst, t.Tail[c], chain);
      } else {
        const uint32_t at = places[c];
        if (chain.Length > kCopyAbove && at != kNoPlace && StoreOffset(d.g, dst) - at <= kNear) {
          // Its bytes in the store are final: they lie before dst, in rows this image
          // has written. The copy reaches up to 31 bytes past the string.
          const uint8_t* from = d.g.StoreBlock + at;
          first = *from;
          for (unsigned k = 0; k < chain.Length; k += 32) {
            Copy16(dst + k, from + k);
            Copy16(dst + k + 16, from + k + 16);
          }
        } else {
          first = WritePieces(t, dst, t.Tail[c], chain);
        }
        if (dst + chain.Length <= full) places[c] = StoreOffset(d.g, dst);
        // The entry made now is OldCode's string and this one's first byte, whole in the
        // row: the loop leaves after a long string at the row's end, so OldCode's string
        // written by a long path ends before it.
        if (oldAt != nullptr) places[FreeCode] = StoreOffset(d.g, oldAt);
        oldAt = dst;
      }
      dst += chain.Length;
      makeEntry(first);
    } else if (c == FreeCode) {
      // Not in the table yet: OldCode's string and its own first byte, which is
      // exactly the entry made now. That string was written last, and is in the
      // buffer unless the buffer was placed since.
      const unsigned oldLength = t.Chains[OldCode].Length;
      if (WrittenBefore(d.dest, dst, oldLength) && oldLength >= 8) {
        // A long one (a flat area: each code one byte longer than the last) is
        // copied from there, 8 bytes at a time, as far apart as the string is long.
        const uint8_t* from = dst - oldLength;
        makeEntry(*from);
        for (unsigned k = 0; k <= oldLength; k += 8) Store64(dst + k, Load64(from + k));
      } else {
        makeEntry(WrittenBefore(d.dest, dst, oldLength) ? *(dst - oldLength)
                                                        : FirstByte(t, OldCode));
        WritePieces(t, dst, t.Tail[c], t.Chains[c]);
      }
      if (kPlaces) {
        if (dst + oldLength + 1 <= full) places[c] = StoreOffset(d.g, dst);
        oldAt = dst;
      }
      dst += oldLength + 1;
    } else if (c > FreeCode) {
      // It and the codes after it go the literal way.
      d.FinChar = FirstByte(t, OldCode);
      d.Pending = static_cast<int32_t>(c);
      next = Mode::kLiteral;
      break;
    } else {
      next = Mode::kAfterClear;  // the clear or end code: ClearOrEnd below
      break;
    }
    OldCode = c;
    if (dst >= full) break;
  }
  SaveBits(r, bits);
  r.CodeSize = static_cast<uint8_t>(width.size);
  d.s.FreeCode = static_cast<int16_t>(FreeCode);
  d.s.MaxCode = static_cast<int16_t>(1 << width.size);
  d.OldCode = static_cast<int16_t>(OldCode);
  d.dest.dst = dst;
  return next == Mode::kAfterClear ? ClearOrEnd(d, c) : next;
}

// Literal mode, up to the next clear code or a full buffer: the steps of the literal
// decoder, into the buffer.
Mode Literal(FastRun& d) {
  LzwTables& t = d.g.lzw;
  CodeReader& r = d.g.reader;
  while (d.dest.dst < d.dest.full) {
    int16_t Code;
    if (d.Pending >= 0) {
      Code = static_cast<int16_t>(d.Pending);
      d.Pending = -1;
    } else {
      Code = ReadCode(r);
      if (r.ReadError) return Mode::kFailed;
    }
    if (Code == d.s.ClearCode || Code == d.s.ClearCode + 1)
      return ClearOrEnd(d, static_cast<unsigned>(Code));
    int16_t OutCount = 0;
    if (!ExpandLiteral(t, d.s, r.Out, Code, d.OldCode, d.FinChar, OutCount)) return Mode::kFailed;
    *d.dest.dst++ = d.FinChar;
    for (int16_t index = static_cast<int16_t>(OutCount - 1); index >= 0; --index)
      *d.dest.dst++ = t.OutCode[index];
    AddEntry(t, d.s, r.CodeSize, d.OldCode, d.FinChar);
    d.OldCode = Code;
  }
  return Mode::kLiteral;
}

}  // namespace

uint16_t DecodeImage(GifState& g, ByteWindow& in, std::FILE* out) {
  DestinationRoom room;
  FastRun d{g, LzwRun{}, 0, 0, -1, Destination{}};
  StartDestination(d.dest, g, in, room);
  // Read into a copy: the decoder's own LzwRun, never passed to a call, stays in
  // registers under clang++ (photo-2048 91.9 M instructions against 95.1 M).
  LzwRun s{};
  if (!ReadMinCodeSize(g, in, out, s)) return 1;
  d.s = s;
  StartChains(g.lzw, d.s);
  Mode mode = Mode::kAfterClear;
  for (;;) {
    if (d.dest.dst >= d.dest.full) NextDestination(d.dest, g, in, room);
    if (mode == Mode::kAfterClear) {
      mode = AfterClear(d);
    } else if (mode == Mode::kClean) {
      mode = d.dest.Flat ? Clean<true>(d) : Clean<false>(d);
    } else if (mode == Mode::kLiteral) {
      mode = Literal(d);
    } else {
      break;
    }
  }
  // Indices decoded before a failure stay in the store.
  FinishDestination(d.dest, g, room);
  return mode == Mode::kFailed ? 1 : 0;
}
