// The character-cell renderer: one frame of the current image as rows of ramp
// characters, focus cells (running mean, auto-level) or fuzzy cells (one sample).
#include <cstring>

#include "driver/error.h"
#include "gif/gif.h"
#include "gif/wrap.h"
#include "viewer/viewer.h"

namespace {

constexpr char clortab[] = ".,:;=+itIYVXRBMW";
constexpr char invcltab[] = "WMBRXVYIti+=;:,.";  // clortab in reverse order

// Exact truncating division by 1 to 128 for the running mean: for a < 2^16,
// a * ceil(2^32 / n) >> 32 equals a / n, because the rounding error stays below 1/n.
struct Reciprocals {
  uint64_t r[129];
  constexpr Reciprocals() : r() {
    for (uint64_t n = 1; n <= 128; ++n) r[n] = ((uint64_t{1} << 32) + n - 1) / n;
  }
};
constexpr Reciprocals kRecip;

// Fuzzy-mode brightness of a colour by mix; sums in 16 bits, divided without sign.
uint16_t MixValue(const RGB& c, int16_t cc) {
  switch (cc) {
    case 2: return static_cast<uint16_t>((c.rgb_Green + c.rgb_Blue) / 2u);
    case 3: return static_cast<uint16_t>((c.rgb_Red + c.rgb_Blue) / 2u);
    case 4: return static_cast<uint16_t>((c.rgb_Red + c.rgb_Green) / 2u);
    default: return static_cast<uint16_t>((c.rgb_Red + c.rgb_Green + c.rgb_Blue) / 3u);
  }
}

// Collects a row's bytes and hands them to the capture stream (first, checked) and
// to standard output (unless the pass is silent), in large writes.
struct RowWriter {
  ViewerState& v;
  std::FILE* out;
  bool capture;
  bool silent;
  size_t n = 0;

  void Put(char c) {
    if (n == sizeof v.RowBuf) Flush();
    v.RowBuf[n++] = c;
  }
  void Flush() {
    if (capture) {
      const size_t taken = std::fwrite(v.RowBuf, 1, n, v.CAPT);
      if (taken != n) {
        // A character reaches the screen once the capture has taken it, so the
        // screen keeps the part of the row before the byte that failed.
        std::fwrite(v.RowBuf, 1, taken, out);
        ERROR("Unable to write to pictyrs.\n");
      }
    }
    if (!silent) std::fwrite(v.RowBuf, 1, n, out);
    n = 0;
  }
};

}  // namespace

void DrawFrame(const GifState& g, ViewerState& v, std::FILE* out) {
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
    lum[i] = static_cast<uint8_t>((c.rgb_Red + c.rgb_Green + c.rgb_Blue) / 3u);
    glyph[i] = ramp[(MixValue(c, s.cc) * 16) / 256];
  }

  RowWriter w{v, out, capture, silent};
  // Positions are computed without 16-bit wrap-around; the bound checks read them
  // as the 16-bit arithmetic would where it does not overflow.
  int64_t y = s.iy;
  for (int32_t j = 0; j < v.gy; ++j) {
    w.Put('\n');
    int64_t x = s.ix;
    const int64_t row = y + d.id_Top;
    for (int32_t i = 0; i < v.gx; ++i) {
      if (focus) {
        int32_t dcnt = 0;
        int32_t best = 0;
        for (int64_t jj = row; jj < row + s.dy; ++jj) {
          for (int64_t ii = x + d.id_Left; ii < x + d.id_Left + s.dx; ++ii) {
            const int32_t z = lum[StoreAt(g, ii, jj)];
            ++dcnt;
            // best = (best * (dcnt - 1) + z) / dcnt, truncated after every pixel.
            const uint64_t a = static_cast<uint64_t>(best * (dcnt - 1) + z);
            best = dcnt <= 128 ? static_cast<int32_t>((a * kRecip.r[dcnt]) >> 32)
                               : static_cast<int32_t>(a / static_cast<uint64_t>(dcnt));
          }
        }
        if (best < s.bot) s.bot = static_cast<int16_t>(best);
        if (best > s.top) s.top = static_cast<int16_t>(best);
        if (s.top != s.bot) {
          const int16_t range = static_cast<int16_t>(s.top - s.bot);  // formed in 16 bits
          best = ((best - s.bot) * 256) / range;                   // truncates toward zero
        }
        if (best >= 256) best = 255;
        if (!silent) w.Put(ramp[(best * 16) / 256]);
      } else {
        w.Put(glyph[StoreAt(g, x + d.id_Left, row)]);
      }
      x += s.dx;
      if (AsUnsigned16View(x) > d.id_Width) break;
    }
    w.Flush();
    y += s.dy;
    if (AsUnsigned16View(y) > d.id_Height) break;
  }
}
