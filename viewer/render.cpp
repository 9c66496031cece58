// The character-cell renderer: one frame of the current image as rows of ramp
// characters, focus cells (running mean, auto-level) or fuzzy cells (one sample).
//
// What makes frames fast: everything per colour (luminance, fuzzy character) is
// looked up from tables made once per frame, and the cells of a row are counted once
// per frame; focus means of 16 cells advance together in 16-bit lanes, each step's
// exact division a multiplication by a table entry; max mode makes its characters
// from 8 pixels at a time, two per lookup in a table of character pairs; rows are
// gathered in RowBuf and written in large writes.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "driver/error.h"
#include "gif/gif.h"
#include "gif/wrap.h"
#include "viewer/viewer.h"

namespace {

constexpr char clortab[] = ".,:;=+itIYVXRBMW";
constexpr char invcltab[] = "WMBRXVYIti+=;:,.";  // clortab in reverse order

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

// Hands the rows collected in RowBuf to the capture stream (first, checked) and to
// standard output (unless the pass is silent), in large writes.
struct RowWriter {
  TextViewer& v;
  std::FILE* out;
  bool capture;
  bool silent;
  size_t n = 0;

  void Flush() {
    if (capture) {
      const size_t taken = std::fwrite(v.RowBuf, 1, n, v.CAPT);
      if (taken != n) {
        // A character reaches the screen once the capture has taken it, so the
        // screen keeps what the capture took, up to the byte that failed.
        std::fwrite(v.RowBuf, 1, taken, out);
        ERROR("Unable to write to pictyrs.\n");
      }
    }
    if (!silent) std::fwrite(v.RowBuf, 1, n, out);
    n = 0;
  }
};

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

// The luminances of one sample of eight cells: lane i reads p[at[i]].
inline __m128i Gather8(const uint8_t* lum, const uint8_t* p, const ptrdiff_t* at) {
  __m128i z = _mm_cvtsi32_si128(lum[p[at[0]]]);
  z = _mm_insert_epi16(z, lum[p[at[1]]], 1);
  z = _mm_insert_epi16(z, lum[p[at[2]]], 2);
  z = _mm_insert_epi16(z, lum[p[at[3]]], 3);
  z = _mm_insert_epi16(z, lum[p[at[4]]], 4);
  z = _mm_insert_epi16(z, lum[p[at[5]]], 5);
  z = _mm_insert_epi16(z, lum[p[at[6]]], 6);
  return _mm_insert_epi16(z, lum[p[at[7]]], 7);
}
#endif

// The focus means of `count` (at most kLanes) cells whose origins are dx apart from
// store column col, store row row. All cells advance together, pixel by pixel in
// visiting order, so that the long chains of the cells' running means overlap.
void FocusMeans(const GifState& g, const uint8_t* lum, int64_t col, int64_t row, int16_t dx,
                int16_t dy, int count, int32_t* best) {
  const int64_t lastCol = col + static_cast<int64_t>(count - 1) * dx + dx - 1;
  const bool columnsInside = col >= 0 && lastCol <= g.gdesc.gd_Width;
#if defined(__SSE2__)
  const bool allInside = columnsInside && row >= 0 && row + dy <= g.gdesc.gd_Height;
  if (allInside) {
    // Lanes past count repeat the last cell; their means are dropped.
    ptrdiff_t at[kLanes];
    for (int i = 0; i < kLanes; ++i) at[i] = static_cast<ptrdiff_t>(i < count ? i : count - 1) * dx;
    __m128i b0 = _mm_setzero_si128(), b1 = _mm_setzero_si128();
    int n = 0;
    for (int64_t jj = row; jj < row + dy; ++jj) {
      const uint8_t* rp = g.BitPlane[jj] + col;
      for (int ii = 0; ii < dx; ++ii) {
        const __m128i z0 = Gather8(lum, rp + ii, at), z1 = Gather8(lum, rp + ii, at + 8);
        if (++n == 1) {
          b0 = z0;
          b1 = z1;
        } else {
          b0 = MeanStep16(b0, z0, n);
          b1 = MeanStep16(b1, z1, n);
        }
      }
    }
    alignas(16) uint16_t lanes[kLanes];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), b0);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 8), b1);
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
        best[i] = MeanStep(best[i], lum[direct ? g.BitPlane[jj][c] : StoreAt(g, c, jj)], dcnt);
      }
    }
  }
}

}  // namespace

void DrawFrame(const GifState& g, TextViewer& v, std::FILE* out) {
  ViewState& s = v.view;
  const ImageDesc& d = g.idesc;
  const char* ramp = s.inverse ? invcltab : clortab;
  const bool capture = s.flag == 'c';
  const bool silent = s.adj != 0;
  const bool focus = s.f != 0;

  // Per-frame lookups from colour index: luminance for focus cells, the finished
  // character for fuzzy cells.
  uint8_t lum[256];
  char glyph[256];
  for (int i = 0; i < 256; ++i) {
    const RGB& c = g.LocalColourTable[i];
    lum[i] = static_cast<uint8_t>(Sum3(c) / 3u);
    glyph[i] = ramp[(MixValue(c, s.cc) * 16) / 256];
  }

  // Positions are computed without 16-bit wrap-around; the bound checks read them
  // as the 16-bit arithmetic would where it does not overflow. Every row has the
  // same cells.
  const int32_t rows = CellsWithin(s.iy, s.dy, v.gy, d.id_Height);
  const int32_t cells = CellsWithin(s.ix, s.dx, v.gx, d.id_Width);
  const int64_t col0 = s.ix + static_cast<int64_t>(d.id_Left);  // store column of cell 0
  // The cells whose sample column lies in the store: [inFrom, inTo).
  int32_t inFrom = 0, inTo = 0;
  if (!focus && cells > 0) {
    const int64_t last = col0 + static_cast<int64_t>(cells - 1) * s.dx;
    if (last >= 0 && col0 <= g.gdesc.gd_Width) {
      inFrom = col0 >= 0 ? 0 : static_cast<int32_t>((-col0 + s.dx - 1) / s.dx);
      inTo = last <= g.gdesc.gd_Width ? cells
                                      : static_cast<int32_t>((g.gdesc.gd_Width - col0) / s.dx + 1);
    }
  }

  // A frame of many characters one per pixel makes them two at a time: pairs holds the
  // characters of every two colour indices (the first in the low byte, which comes
  // first in memory). Making it costs about as much as 30000 characters the other way.
  constexpr int64_t kPairsPayFrom = 1 << 15;
  uint16_t pairTable[1 << 16];
  const uint16_t* pairs = nullptr;
  if (!focus && s.dx == 1 && static_cast<int64_t>(rows) * (inTo - inFrom) >= kPairsPayFrom) {
    for (uint32_t i = 0; i < (1u << 16); ++i)
      pairTable[i] = static_cast<uint16_t>(static_cast<uint8_t>(glyph[i & 0xFF]) |
                                           static_cast<uint8_t>(glyph[i >> 8]) << 8);
    pairs = pairTable;
  }

  RowWriter w{v, out, capture, silent};
  int32_t best[kLanes];
  int64_t y = s.iy;
  for (int32_t j = 0; j < rows; ++j, y += s.dy) {
    const int64_t row = y + d.id_Top;
    // A row is its line break and its cells; it always fits an empty buffer.
    if (sizeof v.RowBuf - w.n < static_cast<size_t>(cells) + 1) w.Flush();
    char* o = v.RowBuf + w.n;
    *o++ = '\n';
    if (focus) {
      for (int32_t i0 = 0; i0 < cells; i0 += kLanes) {
        const int count = cells - i0 < kLanes ? cells - i0 : kLanes;
        FocusMeans(g, lum, col0 + static_cast<int64_t>(i0) * s.dx, row, s.dx, s.dy, count, best);
        for (int i = 0; i < count; ++i) {
          int32_t b = best[i];
          if (b < s.bot) s.bot = static_cast<int16_t>(b);
          if (b > s.top) s.top = static_cast<int16_t>(b);
          if (s.top != s.bot) {
            const int16_t range = static_cast<int16_t>(s.top - s.bot);  // formed in 16 bits
            b = ((b - s.bot) * 256) / range;                            // truncates toward zero
          }
          if (b >= 256) b = 255;
          *o++ = ramp[(b * 16) / 256];
        }
      }
    } else if (row < 0 || row >= g.gdesc.gd_Height) {
      std::memset(o, glyph[0], static_cast<size_t>(cells));  // outside the store: index 0
      o += cells;
    } else {
      const uint8_t* rp = g.BitPlane[row];
      for (int32_t i = 0; i < inFrom; ++i) *o++ = glyph[0];
      if (s.dx == 1) {
        // One character per pixel (max mode): eight at a time, one load and one store.
        const uint8_t* p = rp + (col0 + inFrom);
        const int32_t n = inTo - inFrom;
        int32_t k = 0;
        if (pairs != nullptr) {
          for (; k + 8 <= n; k += 8) {
            uint64_t in;
            std::memcpy(&in, p + k, 8);
            for (int q = 0; q < 4; ++q) {
              const uint16_t two = pairs[(in >> (16 * q)) & 0xFFFF];
              std::memcpy(o + k + 2 * q, &two, 2);
            }
          }
        } else {
          for (; k + 8 <= n; k += 8) {
            uint64_t in;
            std::memcpy(&in, p + k, 8);
            uint64_t chars = 0;
            for (int b = 0; b < 8; ++b) {
              const uint8_t ch = static_cast<uint8_t>(glyph[(in >> (8 * b)) & 0xFF]);
              chars |= static_cast<uint64_t>(ch) << (8 * b);
            }
            std::memcpy(o + k, &chars, 8);
          }
        }
        for (; k < n; ++k) o[k] = glyph[p[k]];
        o += n;
      } else {
        for (int32_t i = inFrom; i < inTo; ++i)
          *o++ = glyph[rp[col0 + static_cast<int64_t>(i) * s.dx]];
      }
      for (int32_t i = inTo; i < cells; ++i) *o++ = glyph[0];
    }
    w.n = static_cast<size_t>(o - v.RowBuf);
  }
  w.Flush();
}
