// The character-cell renderer: one frame of the current image as rows of ramp
// characters, focus cells (running mean, auto-level) or fuzzy cells (one sample).
//
// What makes frames fast: everything per colour (luminance, fuzzy character) is
// looked up from tables made once per frame, and the cells of a row are counted once
// per frame; focus means of 16 cells advance together in 16-bit lanes, each step's
// exact division a multiplication by a table entry; max mode makes its characters
// from 8 pixels at a time, two per lookup in a table of character pairs kept by the
// viewer, repeats the 8 before along runs of one colour, and reads the store ahead;
// rows are gathered in RowBuf and large writes of them go straight to the descriptor.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gif/gif.h"
#include "viewer/capture.h"
#include "viewer/unsigned16.h"
#include "viewer/viewer.h"
#include "viewer/words.h"

namespace {

constexpr const char* clortab = kRamp;
constexpr const char* invcltab = kInverseRamp;

// Cells hold at most kMaxCellPixels pixels: the viewer keeps dx at most 8 and dy at
// most 16 (zooming out sets them to 8 and 16, everything else only shrinks them).
constexpr int32_t kMaxCellPixels = 8 * 16;

// Exact truncating division for the running mean, a / n for 2 <= n <= kMaxCellPixels:
// a = best * (n - 1) + z is at most 255 * n < 2^15, and for such a, a / n is
// (a * M) >> (15 + l) with l = ceil(log2 n) and M = ceil(2^(15 + l) / n) < 2^16
// (Granlund and Montgomery).
struct Divisors16 {
  uint16_t M[kMaxCellPixels + 1];
  uint8_t shift[kMaxCellPixels + 1];  // l - 1: the shift after taking the high 16 bits of a * M
  constexpr Divisors16() : M(), shift() {
    for (uint32_t n = 2; n <= kMaxCellPixels; ++n) {
      uint32_t l = 0;
      while ((1u << l) < n) ++l;
      M[n] = static_cast<uint16_t>(((1u << (15 + l)) + n - 1) / n);
      shift[n] = static_cast<uint8_t>(l - 1);
    }
  }
};
constexpr Divisors16 kDiv16;

// The three components' sum, 0 to 765, as an unsigned number.
unsigned Sum3(const RGB& c) { return static_cast<unsigned>(c.rgb_Red + c.rgb_Green + c.rgb_Blue); }

// Fuzzy-mode brightness of a colour by mix; sums in 16 bits, divided without sign.
uint16_t MixValue(const RGB& c, int16_t cc) {
  switch (cc) {
    case 2: return static_cast<uint16_t>((c.rgb_Green + c.rgb_Blue) / 2u);
    case 3: return static_cast<uint16_t>((c.rgb_Red + c.rgb_Blue) / 2u);
    case 4: return static_cast<uint16_t>((c.rgb_Red + c.rgb_Green) / 2u);
    default: return static_cast<uint16_t>(Sum3(c) / 3u);
  }
}

// How many cells a row (or rows a frame) holds: the first always, then one more while
// the next origin, read as the 16-bit arithmetic would, stays within the bound.
int32_t CellsWithin(int64_t origin, int32_t step, int32_t most, uint16_t bound) {
  int32_t n = 0;
  for (int64_t at = origin; n < most;) {
    ++n;
    at += step;
    if (AsUnsigned16OrHuge(at) > bound) break;
  }
  return n;
}

// The running mean after one more sample: (best * (dcnt - 1) + z) / dcnt, truncated.
inline int32_t MeanStep(int32_t best, int32_t z, int32_t dcnt) {
  if (dcnt == 1) return z;
  const uint32_t a = static_cast<uint32_t>(best * (dcnt - 1) + z);
  return static_cast<int32_t>((a * kDiv16.M[dcnt]) >> (16 + kDiv16.shift[dcnt]));
}

// Focus cells whose means are worked out together.
constexpr int kLanes = 16;

#if defined(__SSE2__)
// One step of the running mean for eight cells in 16-bit lanes.
inline __m128i MeanStep16(__m128i best, __m128i z, int n) {
  const __m128i a =
      _mm_add_epi16(_mm_mullo_epi16(best, _mm_set1_epi16(static_cast<int16_t>(n - 1))), z);
  const __m128i high = _mm_mulhi_epu16(a, _mm_set1_epi16(static_cast<int16_t>(kDiv16.M[n])));
  return _mm_srl_epi16(high, _mm_cvtsi32_si128(kDiv16.shift[n]));
}

// The luminances of one sample of eight cells: lane i reads p[cellOffset[i]].
inline __m128i Gather8(const uint8_t* lum, const uint8_t* p, const ptrdiff_t* cellOffset) {
  __m128i z = _mm_cvtsi32_si128(lum[p[cellOffset[0]]]);
  z = _mm_insert_epi16(z, lum[p[cellOffset[1]]], 1);
  z = _mm_insert_epi16(z, lum[p[cellOffset[2]]], 2);
  z = _mm_insert_epi16(z, lum[p[cellOffset[3]]], 3);
  z = _mm_insert_epi16(z, lum[p[cellOffset[4]]], 4);
  z = _mm_insert_epi16(z, lum[p[cellOffset[5]]], 5);
  z = _mm_insert_epi16(z, lum[p[cellOffset[6]]], 6);
  return _mm_insert_epi16(z, lum[p[cellOffset[7]]], 7);
}
#endif

// The focus means of `count` (at most kLanes) cells whose origins are dx apart from
// store column col, store row row. All cells advance together, pixel by pixel in
// visiting order, so that the long chains of the cells' running means overlap.
void FocusMeans(const GifState& g, const uint8_t* luminance, int64_t col, int64_t row, int16_t dx,
                int16_t dy, int count, int32_t* best) {
  const int64_t lastCol = col + static_cast<int64_t>(count - 1) * dx + dx - 1;
  const bool columnsInside = col >= 0 && lastCol <= g.gdesc.gd_Width;
#if defined(__SSE2__)
  const bool allInside = columnsInside && row >= 0 && row + dy <= g.gdesc.gd_Height;
  if (allInside) {
    // Lanes past count repeat the last cell; their means are dropped.
    ptrdiff_t cellOffset[kLanes];
    for (int i = 0; i < kLanes; ++i)
      cellOffset[i] = static_cast<ptrdiff_t>(i < count ? i : count - 1) * dx;
    __m128i means0 = _mm_setzero_si128(), means8 = _mm_setzero_si128();
    int n = 0;
    for (int64_t jj = row; jj < row + dy; ++jj) {
      const uint8_t* firstCell = g.BitPlane[jj] + col;
      for (int ii = 0; ii < dx; ++ii) {
        const __m128i z0 = Gather8(luminance, firstCell + ii, cellOffset),
                      z8 = Gather8(luminance, firstCell + ii, cellOffset + 8);
        if (++n == 1) {
          means0 = z0;
          means8 = z8;
        } else {
          means0 = MeanStep16(means0, z0, n);
          means8 = MeanStep16(means8, z8, n);
        }
      }
    }
    alignas(16) uint16_t lanes[kLanes];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), means0);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 8), means8);
    for (int i = 0; i < count; ++i) best[i] = lanes[i];
    return;
  }
#endif
  for (int i = 0; i < count; ++i) best[i] = 0;
  int32_t dcnt = 0;
  for (int64_t jj = row; jj < row + dy; ++jj) {
    const bool direct = columnsInside && jj >= 0 && jj < g.gdesc.gd_Height;
    for (int ii = 0; ii < dx; ++ii) {
      ++dcnt;
      for (int i = 0; i < count; ++i) {
        const int64_t c = col + static_cast<int64_t>(i) * dx + ii;
        best[i] =
            MeanStep(best[i], luminance[direct ? g.BitPlane[jj][c] : StoreAt(g, c, jj)], dcnt);
      }
    }
  }
}

// What a frame looks up by colour index, made once a frame: the luminance that focus
// cells average, and the finished character of a fuzzy cell.
struct ColourLookups {
  uint8_t luminance[256];
  char fuzzyChar[256];
};

ColourLookups MakeLookups(const GifState& g, const ViewState& s, const char* ramp) {
  ColourLookups k;
  for (int i = 0; i < 256; ++i) {
    const RGB& c = g.LocalColourTable[i];
    k.luminance[i] = static_cast<uint8_t>(Sum3(c) / 3u);
    k.fuzzyChar[i] = ramp[(MixValue(c, s.cc) * 16) / 256];
  }
  return k;
}

// Where a frame's cells lie. Positions are computed without 16-bit wrap-around; the
// bound checks read them as the 16-bit arithmetic would where it does not overflow.
// Every row has the same cells.
struct FrameGeometry {
  int32_t rows;       // rows drawn
  int32_t cells;      // cells a row
  int64_t firstCol;   // store column of the first cell's origin
  int32_t storeFrom;  // fuzzy mode: the cells whose sample column lies in the store,
  int32_t storeTo;    //   [storeFrom, storeTo); the others show colour index 0
};

FrameGeometry Geometry(const GifState& g, const TextViewer& v) {
  const ViewState& s = v.view;
  const ImageDesc& d = g.idesc;
  FrameGeometry fg{};
  fg.rows = CellsWithin(s.iy, s.dy, v.gy, d.id_Height);
  fg.cells = CellsWithin(s.ix, s.dx, v.gx, d.id_Width);
  fg.firstCol = s.ix + static_cast<int64_t>(d.id_Left);
  if (s.f == 0 && fg.cells > 0) {
    const int64_t last = fg.firstCol + static_cast<int64_t>(fg.cells - 1) * s.dx;
    if (last >= 0 && fg.firstCol <= g.gdesc.gd_Width) {
      fg.storeFrom = fg.firstCol >= 0 ? 0 : static_cast<int32_t>((-fg.firstCol + s.dx - 1) / s.dx);
      fg.storeTo = last <= g.gdesc.gd_Width
                       ? fg.cells
                       : static_cast<int32_t>((g.gdesc.gd_Width - fg.firstCol) / s.dx + 1);
    }
  }
  return fg;
}

// The pair table for a frame of one character a pixel, or nullptr where making it
// would not pay: it costs about as much as 30000 characters made one at a time, and
// once made it serves every later frame with the same characters.
const uint16_t* PairsFor(TextViewer& v, const ColourLookups& k, const FrameGeometry& fg) {
  PairTable& t = v.pairs;
  if (!t.chars.empty() && std::memcmp(t.from, k.fuzzyChar, sizeof t.from) == 0)
    return t.chars.data();
  constexpr int64_t kPairsPayFrom = 1 << 15;
  if (static_cast<int64_t>(fg.rows) * (fg.storeTo - fg.storeFrom) < kPairsPayFrom) return nullptr;
  t.chars.resize(size_t{1} << 16);
  std::memcpy(t.from, k.fuzzyChar, sizeof t.from);
  for (uint32_t i = 0; i < (1u << 16); ++i)
    t.chars[i] = static_cast<uint16_t>(static_cast<uint8_t>(k.fuzzyChar[i & 0xFF]) |
                                       static_cast<uint8_t>(k.fuzzyChar[i >> 8]) << 8);
  return t.chars.data();
}

// The row writers: each writes one row's cells from `at` on and returns their end.

// Focus cells, levelled over the range seen so far, which they widen.
char* FocusRow(const GifState& g, ViewState& s, const FrameGeometry& fg, const uint8_t* luminance,
               const char* ramp, int64_t row, char* at) {
  int32_t best[kLanes];
  for (int32_t i0 = 0; i0 < fg.cells; i0 += kLanes) {
    const int count = fg.cells - i0 < kLanes ? fg.cells - i0 : kLanes;
    FocusMeans(g, luminance, fg.firstCol + static_cast<int64_t>(i0) * s.dx, row, s.dx, s.dy, count,
               best);
    for (int i = 0; i < count; ++i) {
      int32_t b = best[i];
      if (b < s.bot) s.bot = static_cast<int16_t>(b);
      if (b > s.top) s.top = static_cast<int16_t>(b);
      if (s.top != s.bot) {
        const int16_t range = static_cast<int16_t>(s.top - s.bot);  // formed in 16 bits
        b = ((b - s.bot) * 256) / range;                            // truncates toward zero
      }
      if (b >= 256) b = 255;
      *at++ = ramp[(b * 16) / 256];
    }
  }
  return at;
}

// A fuzzy row above or below the store: every sample reads colour index 0.
char* RowOutsideStore(const FrameGeometry& fg, const char* fuzzyChar, char* at) {
  std::memset(at, fuzzyChar[0], static_cast<size_t>(fg.cells));
  return at + fg.cells;
}

// Frames of one character a pixel read the store faster than the hardware fetches it
// on its own: every 64 bytes ask for the bytes kAhead further on.
constexpr ptrdiff_t kAhead = 4096;
inline void FetchAhead(const uint8_t* p) {
#if defined(__SSE2__)
  _mm_prefetch(reinterpret_cast<const char*>(p + kAhead), _MM_HINT_T0);
#else
  (void)p;
#endif
}

// Which of two loops makes the characters of a row of pixels from the pair table: rows
// of long runs of one colour (flat pictures) repeat the eight characters before after
// one compare; other rows (photographs) take four lookups every eight pixels. Every
// kMeasureEvery-th row is made the first way and tells which way fits the rows after it.
struct RunGuess {
  bool runs = true;
  int rowsToMeasure = 0;
};
constexpr int kMeasureEvery = 16;

// Calls eight(k) for k = 0, 8, 16, ... while k + 8 <= n, reading the store ahead once
// every 64 bytes.
template <typename Eight>
inline void EveryEight(const uint8_t* p, int32_t n, Eight eight) {
  int32_t k = 0;
  for (; k + 64 <= n; k += 64) {
    FetchAhead(p + k);
    for (int32_t e = k; e < k + 64; e += 8) eight(e);
  }
  for (; k + 8 <= n; k += 8) eight(k);
}

// Eight pixels at a time, the runs' way; returns how many eights started a new run.
int32_t RunChars(const uint8_t* p, int32_t n, const uint16_t* pairs, char* at) {
  int32_t changes = 0;
  uint64_t last = 0, chars = uint64_t{pairs[0]} * 0x0001000100010001u;
  EveryEight(p, n, [&](int32_t k) {
    uint64_t eight;
    std::memcpy(&eight, p + k, 8);
    if (eight != last) {
      ++changes;
      last = eight;
      chars = 0;
      for (int q = 0; q < 4; ++q)
        chars |= static_cast<uint64_t>(pairs[(eight >> (16 * q)) & 0xFFFF]) << (16 * q);
    }
    std::memcpy(at + k, &chars, 8);
  });
  return changes;
}

// Eight pixels at a time, four lookups and four stores.
void PairChars(const uint8_t* p, int32_t n, const uint16_t* pairs, char* at) {
  EveryEight(p, n, [&](int32_t k) {
    uint64_t eight;
    std::memcpy(&eight, p + k, 8);
    for (int q = 0; q < 4; ++q) {
      const uint16_t two = pairs[(eight >> (16 * q)) & 0xFFFF];
      std::memcpy(at + k + 2 * q, &two, 2);
    }
  });
}

// n pixels from p, one character each (max mode): eight at a time, from the pair
// table where there is one, else one byte lookup each.
char* PixelChars(const uint8_t* p, int32_t n, const char* fuzzyChar, const uint16_t* pairs,
                 RunGuess& guess, char* at) {
  const int32_t whole = n / 8 * 8;
  if (pairs != nullptr) {
    if (guess.rowsToMeasure == 0) {
      guess.runs = RunChars(p, whole, pairs, at) * 2 < whole / 8;  // most eights repeat
      guess.rowsToMeasure = kMeasureEvery;
    } else if (guess.runs) {
      RunChars(p, whole, pairs, at);
    } else {
      PairChars(p, whole, pairs, at);
    }
    --guess.rowsToMeasure;
  } else {
    for (int32_t k = 0; k < whole; k += 8) {
      uint64_t eight;
      std::memcpy(&eight, p + k, 8);
      uint64_t chars = 0;
      for (int b = 0; b < 8; ++b) {
        const uint8_t ch = static_cast<uint8_t>(fuzzyChar[(eight >> (8 * b)) & 0xFF]);
        chars |= static_cast<uint64_t>(ch) << (8 * b);
      }
      std::memcpy(at + k, &chars, 8);
    }
  }
  for (int32_t k = whole; k < n; ++k) at[k] = fuzzyChar[p[k]];
  return at + n;
}

// A fuzzy row within the store's rows: one sample a cell, colour index 0 for the cells
// whose sample column lies outside the store.
char* FuzzyRow(const FrameGeometry& fg, int16_t dx, const char* fuzzyChar, const uint16_t* pairs,
               RunGuess& guess, const uint8_t* storeRow, char* at) {
  for (int32_t i = 0; i < fg.storeFrom; ++i) *at++ = fuzzyChar[0];
  if (dx == 1) {
    at = PixelChars(storeRow + (fg.firstCol + fg.storeFrom), fg.storeTo - fg.storeFrom, fuzzyChar,
                    pairs, guess, at);
  } else {
    for (int32_t i = fg.storeFrom; i < fg.storeTo; ++i)
      *at++ = fuzzyChar[storeRow[fg.firstCol + static_cast<int64_t>(i) * dx]];
  }
  for (int32_t i = fg.storeTo; i < fg.cells; ++i) *at++ = fuzzyChar[0];
  return at;
}

// Bytes for standard output. A large write goes straight to the descriptor, without
// the copy into the stream's buffer, once the stream has handed on what it holds, so
// that everything still reaches the output in program order.
void ToScreen(const char* bytes, size_t n, std::FILE* out) {
  constexpr size_t kDirectFrom = size_t{1} << 14;
  const int fd = n >= kDirectFrom ? fileno(out) : -1;
  if (fd < 0) {
    std::fwrite(bytes, 1, n, out);
    return;
  }
  std::fflush(out);
  while (n > 0) {
    const ssize_t k = write(fd, bytes, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return;  // writes to standard output are not checked
    bytes += k;
    n -= static_cast<size_t>(k);
  }
}

// Takes the rows gathered in RowBuf: to standard output (unless the pass is silent) or,
// in a capture cycle, onto the record, which is written whole at the frame's end; then
// the screen shows what the capture took.
struct RowWriter {
  TextViewer& v;
  std::FILE* out;
  bool capture;
  bool silent;
  size_t frameStart;  // where the frame begins in the record
  size_t n = 0;       // bytes gathered in RowBuf

  // Room for one more row of `cells` cells and its line break.
  char* Room(int32_t cells) {
    if (static_cast<size_t>(kRowBufSize) - n < static_cast<size_t>(cells) + 1) Flush();
    return v.RowBuf.get() + n;
  }
  void Took(const char* end) { n = static_cast<size_t>(end - v.RowBuf.get()); }

  void Flush() {
    if (capture) {
      try {
        v.record.append(v.RowBuf.get(), n);
      } catch (const std::bad_alloc&) {
        CaptureFailed(v);  // a record that cannot be held cannot be written whole
      }
    } else if (!silent) {
      ToScreen(v.RowBuf.get(), n, out);
    }
    n = 0;
  }

  void Finish() {
    Flush();
    if (!capture) return;
    const size_t taken = WriteRecord(v);
    if (!silent && taken > frameStart)
      ToScreen(v.record.data() + frameStart, taken - frameStart, out);
    if (taken != v.record.size()) CaptureFailed(v);
  }
};

}  // namespace

void DrawFrame(const GifState& g, TextViewer& v, std::FILE* out) {
  ViewState& s = v.view;
  const char* ramp = s.inverse ? invcltab : clortab;
  const ColourLookups k = MakeLookups(g, s, ramp);
  const FrameGeometry fg = Geometry(g, v);
  const uint16_t* pairs = s.f == 0 && s.dx == 1 ? PairsFor(v, k, fg) : nullptr;

  // Not zeroed: only the bytes written are read.
  if (v.RowBuf == nullptr) v.RowBuf.reset(new char[kRowBufSize]);
  RowWriter w{v, out, s.flag == 'c', s.adj != 0, v.record.size()};
  RunGuess guess;
  int64_t y = s.iy;
  for (int32_t j = 0; j < fg.rows; ++j, y += s.dy) {
    const int64_t row = y + g.idesc.id_Top;
    char* at = w.Room(fg.cells);
    *at++ = '\n';
    if (s.f != 0)
      at = FocusRow(g, s, fg, k.luminance, ramp, row, at);
    else if (row < 0 || row >= g.gdesc.gd_Height)
      at = RowOutsideStore(fg, k.fuzzyChar, at);
    else
      at = FuzzyRow(fg, s.dx, k.fuzzyChar, pairs, guess, g.BitPlane[row], at);
    w.Took(at);
  }
  w.Finish();
}
