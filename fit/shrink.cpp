// The shrinking step: the decoders' rows averaged into the smaller picture, each of its
// pixels the mean of the source pixels it covers (as pictyr's cells are), then turned upright.
#include <algorithm>

#include "fit/fit.h"

namespace fit {

bool Begin(Job& job, uint32_t width, uint32_t height, int orientation, uint32_t& ww, uint32_t& wh) {
  job.width = width;
  job.height = height;
  job.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  job.refused = true;
  if (width == 0 || height == 0) {
    job.why = "the picture is empty (" + size + ")";
    return false;
  }
  if (width > kMaxSide || height > kMaxSide || uint64_t{width} * height > kMaxPixels) {
    job.why = "the picture is " + size +
              ", larger than pictyr-fit takes (at most 65535 a side and 268435456 pixels)";
    return false;
  }
  job.refused = false;
  // Orientations 5 to 8 turn the picture a quarter: its upright sides are swapped.
  const bool turned = job.orientation >= 5;
  uint32_t upW = 0;
  uint32_t upH = 0;
  job.want(turned ? height : width, turned ? width : height, upW, upH);
  ww = turned ? upH : upW;
  wh = turned ? upW : upH;
  return true;
}

namespace {

// The most source pixels a 32-bit sum takes: 255 times it stays below 2^32.
constexpr uint64_t kMaxNarrowCover = uint64_t{1} << 24;

}  // namespace

bool RowsStayRows(int orientation) { return orientation <= 2; }

void StartShrink(Job& job, uint32_t w, uint32_t h, uint32_t ww, uint32_t wh) {
  Shrink& s = job.shrink;
  s.background = job.background;
  s.srcWidth = w;
  s.srcHeight = h;
  s.width = std::max<uint32_t>(1, std::min(w, ww));
  s.height = std::max<uint32_t>(1, std::min(h, wh));
  // Source column x falls in shrunk column x * width / w (truncated): each shrunk pixel
  // covers a run of whole source pixels, as a cell covers whole pixels.
  s.column.resize(w);
  for (uint32_t x = 0; x < w; ++x) {
    s.column[x] = static_cast<uint32_t>(uint64_t{x} * s.width / w);
  }
  s.firstColumn.assign(size_t{s.width} + 1, w);
  for (uint32_t x = w; x-- > 0;) s.firstColumn[s.column[x]] = x;
  s.row.resize(h);
  for (uint32_t y = 0; y < h; ++y) s.row[y] = static_cast<uint32_t>(uint64_t{y} * s.height / h);
  s.fullHeight = s.height;
  s.firstRow = 0;
  if (job.windowRows > 0 && RowsStayRows(job.orientation)) {
    const uint32_t uh = job.height;  // not turned: the upright height is the stored one
    const uint64_t top = uint64_t{std::min(job.windowTop, uh - 1)} * s.height / uh;
    const uint64_t end =
        (uint64_t{std::min(job.windowTop + job.windowRows, uh)} * s.height + uh - 1) / uh;
    s.firstRow = static_cast<uint32_t>(top);
    s.height = static_cast<uint32_t>(std::max<uint64_t>(top + 1, end) - top);
  }
  // A shrunk pixel covers at most ceil(w / width) x ceil(h / height) source pixels.
  const uint64_t cover = uint64_t{(w + s.width - 1) / s.width} * ((h + s.height - 1) / s.height);
  s.wide = cover > kMaxNarrowCover;
  const size_t n = size_t{s.width} * s.height;
  s.sums.assign(s.wide ? 0 : n, Sum{0, 0, 0, 0});
  s.wideSums.assign(s.wide ? n : 0, WideSum{0, 0, 0, 0});
}

namespace {

// The longest run summed in 32 bits: 255 times it stays below 2^32.
constexpr uint32_t kMaxRun = 1u << 24;

// A colour with alpha a laid on the background b.
inline uint32_t Over(uint32_t c, uint32_t a, uint32_t b) {
  return (c * a + b * (255 - a) + 127) / 255;
}

// True when every pixel of an RGBA run is opaque: such a run is summed as RGB.
bool Opaque(const uint8_t* px, uint32_t count, size_t stride) {
  uint32_t all = 255;
  for (uint32_t i = 0; i < count; ++i, px += stride) all &= px[3];
  return all == 255;
}

template <typename S>
void AddTo(S* line, const Shrink& s, uint32_t x0, uint32_t step, const uint8_t* px, uint32_t count,
           int channels) {
  const uint32_t* column = s.column.data();
  const size_t size = static_cast<size_t>(channels);
  const size_t stride = size_t{step} * size;
  if (step == 1 && (channels == 3 || Opaque(px, count, size))) {
    // The common case, rows of opaque pixels: each run of pixels that one shrunk pixel
    // covers is summed apart and added once.
    uint32_t i = 0;
    while (i < count) {
      const uint32_t c = column[x0 + i];
      uint32_t r = 0, g = 0, b = 0, k = 0;
      for (; i < count && column[x0 + i] == c && k < kMaxRun; ++i, ++k, px += size) {
        r += px[0], g += px[1], b += px[2];
      }
      S& sum = line[c];
      sum.r += r, sum.g += g, sum.b += b, sum.n += k;
    }
    return;
  }
  for (uint32_t i = 0, x = x0; i < count; ++i, x += step, px += stride) {
    S& sum = line[column[x]];
    const uint32_t a = channels == 4 ? px[3] : 255;
    if (a != 255) {
      sum.r += Over(px[0], a, s.background.r);
      sum.g += Over(px[1], a, s.background.g);
      sum.b += Over(px[2], a, s.background.b);
    } else {  // Over() of an opaque pixel is the pixel itself
      sum.r += px[0];
      sum.g += px[1];
      sum.b += px[2];
    }
    ++sum.n;
  }
}

// Background for the source columns x0 to x1 of a row: each shrunk pixel takes its share
// at once, so a wide margin costs its shrunk width, not its source width.
template <typename S>
void AddBackgroundTo(S* line, const Shrink& s, uint32_t x0, uint32_t x1) {
  x1 = std::min(x1, s.srcWidth);
  if (x0 >= x1) return;
  for (uint32_t c = s.column[x0]; c <= s.column[x1 - 1]; ++c) {
    const uint32_t n = std::min(x1, s.firstColumn[c + 1]) - std::max(x0, s.firstColumn[c]);
    S& sum = line[c];
    sum.r += s.background.r * n;
    sum.g += s.background.g * n;
    sum.b += s.background.b * n;
    sum.n += n;
  }
}

template <typename S>
Rgb Mean(const S& sum, Rgb background) {
  if (sum.n == 0) return background;  // a pixel no row reached (a picture cut short)
  const uint64_t half = sum.n / 2;
  return Rgb{static_cast<uint8_t>((sum.r + half) / sum.n),
             static_cast<uint8_t>((sum.g + half) / sum.n),
             static_cast<uint8_t>((sum.b + half) / sum.n)};
}

}  // namespace

void AddPixels(Shrink& s, uint32_t y, uint32_t x0, uint32_t step, const uint8_t* px, uint32_t n,
               int channels) {
  if (y >= s.srcHeight || x0 >= s.srcWidth) return;
  const uint32_t r = s.row[y] - s.firstRow;  // wraps above the window
  if (r >= s.height) return;
  const uint32_t count = std::min(n, (s.srcWidth - x0 + step - 1) / step);
  const size_t line = size_t{r} * s.width;
  if (s.wide) {
    AddTo(&s.wideSums[line], s, x0, step, px, count, channels);
  } else {
    AddTo(&s.sums[line], s, x0, step, px, count, channels);
  }
}

void AddBackground(Shrink& s, uint32_t y, uint32_t x0, uint32_t x1) {
  if (y >= s.srcHeight) return;
  const uint32_t r = s.row[y] - s.firstRow;  // wraps above the window
  if (r >= s.height) return;
  const size_t line = size_t{r} * s.width;
  if (s.wide) {
    AddBackgroundTo(&s.wideSums[line], s, x0, x1);
  } else {
    AddBackgroundTo(&s.sums[line], s, x0, x1);
  }
}

Picture FinishShrink(const Shrink& s, int orientation) {
  const uint32_t w = s.width;
  const uint32_t h = s.height;
  const bool turned = orientation >= 5;
  Picture p;
  p.width = turned ? h : w;
  p.height = turned ? w : h;
  p.pixels.resize(size_t{w} * h);
  for (uint32_t v = 0; v < p.height; ++v) {
    for (uint32_t u = 0; u < p.width; ++u) {
      // The stored pixel (x, y) shown at (u, v) for each EXIF orientation.
      uint32_t x = u;
      uint32_t y = v;
      switch (orientation) {
        case 2: x = w - 1 - u; break;
        case 3: x = w - 1 - u, y = h - 1 - v; break;
        case 4: y = h - 1 - v; break;
        case 5: x = v, y = u; break;
        case 6: x = v, y = h - 1 - u; break;
        case 7: x = w - 1 - v, y = h - 1 - u; break;
        case 8: x = w - 1 - v, y = u; break;
        default: break;
      }
      const size_t at = size_t{y} * w + x;
      p.pixels[size_t{v} * p.width + u] =
          s.wide ? Mean(s.wideSums[at], s.background) : Mean(s.sums[at], s.background);
    }
  }
  return p;
}

}  // namespace fit
