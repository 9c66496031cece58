// The benchmark pictures. The photo-like picture is a smooth colour field with a fine
// grain, dithered (Floyd-Steinberg) to a fixed 3-3-2 palette, which compresses about
// as well as a dithered photograph; the flat picture is a few dozen shapes of solid
// colour, which makes the long strings of diagrams and screenshots.
#include "bench/pictures.h"

#include <algorithm>
#include <cmath>

#include "writer/gifwriter.h"

namespace benchpics {

namespace {

using gifwriter::Colour;

constexpr double kPi = 3.14159265358979323846;

uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

// Uniform in [0, 1) from a seed and an index.
double Unit(uint32_t seed, uint32_t i) { return Hash(seed * 0x9e3779b9u + i) / 4294967296.0; }

// 8 levels of red, 8 of green, 4 of blue: index rrrgggbb.
std::vector<Colour> Palette332() {
  std::vector<Colour> map(256);
  for (int i = 0; i < 256; ++i)
    map[i] = Colour{static_cast<uint8_t>(((i >> 5) & 7) * 255 / 7),
                    static_cast<uint8_t>(((i >> 2) & 7) * 255 / 7),
                    static_cast<uint8_t>((i & 3) * 255 / 3)};
  return map;
}

// Value noise: a lattice of hashed values every `cell` pixels, bilinearly
// interpolated; -1 to 1.
float Noise(uint32_t seed, int x, int y, int cell) {
  const int cx = x / cell, cy = y / cell;
  const float fx = static_cast<float>(x % cell) / cell, fy = static_cast<float>(y % cell) / cell;
  auto at = [&](int i, int j) {
    return static_cast<float>(Hash(seed ^ Hash(static_cast<uint32_t>(i) * 73856093u ^
                                               static_cast<uint32_t>(j) * 19349663u))) /
               2147483648.0f -
           1.0f;
  };
  const float top = at(cx, cy) + (at(cx + 1, cy) - at(cx, cy)) * fx;
  const float bottom = at(cx, cy + 1) + (at(cx + 1, cy + 1) - at(cx, cy + 1)) * fx;
  return top + (bottom - top) * fy;
}

// The smooth field is a gradient plus separable bumps and ripples (each a product
// f(x) g(y), so a pixel costs a few multiplications), with a texture of value noise
// at a few scales and a fine grain on top.
std::vector<uint8_t> Photo(int n) {
  constexpr int kBumps = 14;
  constexpr uint32_t kSeed = 20240611;
  std::vector<float> bx(static_cast<size_t>(kBumps) * n), by(static_cast<size_t>(kBumps) * n);
  float colour[kBumps][3];
  for (int k = 0; k < kBumps; ++k) {
    const double cx = Unit(kSeed, 10 * k), cy = Unit(kSeed, 10 * k + 1);
    const double sx = 0.04 + 0.25 * Unit(kSeed, 10 * k + 2),
                 sy = 0.04 + 0.25 * Unit(kSeed, 10 * k + 3);
    for (int c = 0; c < 3; ++c)
      colour[k][c] = static_cast<float>(120 * Unit(kSeed, 10 * k + 4 + c) - 60);
    for (int i = 0; i < n; ++i) {
      const double u = (i + 0.5) / n;
      bx[static_cast<size_t>(k) * n + i] =
          static_cast<float>(std::exp(-(u - cx) * (u - cx) / (2 * sx * sx)));
      by[static_cast<size_t>(k) * n + i] =
          static_cast<float>(std::exp(-(u - cy) * (u - cy) / (2 * sy * sy)));
    }
  }
  std::vector<float> ripx(n), ripy(n);
  for (int i = 0; i < n; ++i) {
    const double u = (i + 0.5) / n;
    ripx[i] =
        static_cast<float>(std::sin(2 * kPi * 7.3 * u) + 0.5 * std::sin(2 * kPi * 23.1 * u + 1));
    ripy[i] =
        static_cast<float>(std::cos(2 * kPi * 5.7 * u) + 0.5 * std::sin(2 * kPi * 19.7 * u + 2));
  }
  // Texture scales in pixels, as for a 2048-pixel picture; larger pictures get
  // proportionally larger features.
  const int unit = std::max(1, n / 2048);
  const int levels[3] = {7, 7, 3};  // steps of red, green, blue
  std::vector<uint8_t> pixels(static_cast<size_t>(n) * n);
  // Floyd-Steinberg: the error of the current row and the one below, per channel,
  // with a guard column on either side.
  std::vector<float> err(2 * 3 * static_cast<size_t>(n + 2), 0.0f);
  std::vector<float> value(3 * static_cast<size_t>(n));
  for (int y = 0; y < n; ++y) {
    const double v = (y + 0.5) / n;
    for (int x = 0; x < n; ++x) {
      const double u = (x + 0.5) / n;
      float rgb[3] = {static_cast<float>(60 + 120 * u), static_cast<float>(90 + 80 * v),
                      static_cast<float>(150 - 90 * u * v)};
      const float rip = 14 * ripx[x] * ripy[y];
      const float texture = 50 * Noise(kSeed, x, y, 96 * unit) +
                            30 * Noise(kSeed + 1, x, y, 24 * unit) +
                            30 * Noise(kSeed + 2, x, y, 6 * unit);
      for (int k = 0; k < kBumps; ++k) {
        const float w = bx[static_cast<size_t>(k) * n + x] * by[static_cast<size_t>(k) * n + y];
        for (int c = 0; c < 3; ++c) rgb[c] += colour[k][c] * w;
      }
      const float grain = static_cast<float>(Hash(static_cast<uint32_t>(y) * 65599u + x) % 41) - 20;
      for (int c = 0; c < 3; ++c)
        value[3 * static_cast<size_t>(x) + c] = rgb[c] + rip + texture + grain;
    }
    float* cur = err.data() + (y & 1) * 3 * static_cast<size_t>(n + 2);
    float* next = err.data() + ((y + 1) & 1) * 3 * static_cast<size_t>(n + 2);
    std::fill(next, next + 3 * static_cast<size_t>(n + 2), 0.0f);
    for (int x = 0; x < n; ++x) {
      int index = 0;
      for (int c = 0; c < 3; ++c) {
        const size_t e = 3 * static_cast<size_t>(x + 1) + c;
        const float want = value[3 * static_cast<size_t>(x) + c] + cur[e];
        const int level =
            std::clamp(static_cast<int>(std::lround(want * levels[c] / 255)), 0, levels[c]);
        const float diff = want - static_cast<float>(level * 255 / levels[c]);
        cur[e + 3] += diff * 7 / 16;
        next[e - 3] += diff * 3 / 16;
        next[e] += diff * 5 / 16;
        next[e + 3] += diff * 1 / 16;
        index = index * (levels[c] + 1) + level;
      }
      pixels[static_cast<size_t>(y) * n + x] = static_cast<uint8_t>(index);
    }
  }
  return pixels;
}

// Solid rectangles, discs and thick bands on a plain ground, in 12 colours of a
// 256-entry map.
std::vector<uint8_t> Flat(int n) {
  constexpr uint32_t kSeed = 7;
  struct Shape {
    int kind;  // 0 rectangle, 1 disc, 2 band x + slope * y
    double a, b, c, d;
    uint8_t colour;
  };
  std::vector<Shape> shapes;
  for (int k = 0; k < 48; ++k) {
    Shape s;
    s.kind = static_cast<int>(Unit(kSeed, 8 * k) * 3);
    s.a = Unit(kSeed, 8 * k + 1) * n;
    s.b = Unit(kSeed, 8 * k + 2) * n;
    s.c = (0.05 + 0.3 * Unit(kSeed, 8 * k + 3)) * n;
    s.d = (0.05 + 0.3 * Unit(kSeed, 8 * k + 4)) * n;
    s.colour = static_cast<uint8_t>(1 + 20 * static_cast<int>(Unit(kSeed, 8 * k + 5) * 12));
    shapes.push_back(s);
  }
  std::vector<uint8_t> pixels(static_cast<size_t>(n) * n, 0);
  for (int y = 0; y < n; ++y) {
    uint8_t* row = pixels.data() + static_cast<size_t>(y) * n;
    for (const Shape& s : shapes) {
      double from = 0, to = 0;
      if (s.kind == 0) {
        if (y < s.b || y >= s.b + s.d) continue;
        from = s.a;
        to = s.a + s.c;
      } else if (s.kind == 1) {
        const double dy = y - s.b, r = s.c / 2;
        if (dy * dy >= r * r) continue;
        const double half = std::sqrt(r * r - dy * dy);
        from = s.a - half;
        to = s.a + half;
      } else {
        const double slope = s.d / n - 0.15;
        from = s.a + slope * y - 0.05 * s.c;
        to = from + 0.1 * s.c;
      }
      const int x0 = std::clamp(static_cast<int>(from), 0, n),
                x1 = std::clamp(static_cast<int>(to), 0, n);
      std::fill(row + x0, row + std::max(x0, x1), s.colour);
    }
  }
  return pixels;
}

// The first `rows` rows of a square picture n pixels wide.
std::vector<uint8_t> TopRows(std::vector<uint8_t> pixels, int n, int rows) {
  pixels.resize(static_cast<size_t>(n) * rows);
  return pixels;
}

std::vector<uint8_t> Write(int n, int rows, std::vector<uint8_t> pixels, std::vector<Colour> map,
                           bool interlaced, std::vector<int> subBlocks,
                           gifwriter::ClearPolicy policy) {
  gifwriter::File f;
  f.width = static_cast<uint16_t>(n);
  f.height = static_cast<uint16_t>(rows);
  f.globalMap = std::move(map);
  gifwriter::Image im;
  im.width = static_cast<uint16_t>(n);
  im.height = static_cast<uint16_t>(rows);
  im.interlaced = interlaced;
  im.pixels = std::move(pixels);
  im.subBlockSizes = std::move(subBlocks);
  im.clearPolicy = policy;
  f.images.push_back(std::move(im));
  return gifwriter::Write(f);
}

}  // namespace

const std::vector<Picture>& Pictures() {
  // clang-format off
  static const std::vector<Picture> all = {
      {"photo-2048", "photo-like, 2048x2048, sequential"},
      {"photo-2048-interlaced", "photo-like, 2048x2048, interlaced"},
      {"photo-4096", "photo-like, 4096x4096, sequential"},
      {"photo-4096-interlaced", "photo-like, 4096x4096, interlaced"},
      {"flat-4096", "large flat areas, 4096x4096"},
      {"photo-2048-subblock1", "photo-like, 2048x2048, 1-byte sub-blocks"},
      {"photo-2048-deferred", "photo-like, 2048x2048, deferred clear (table stays full)"},
      {"photo-320x200", "photo-like, 320x200 (the size of most GIF87a files shipped)"},
      {"flat-320x200", "large flat areas, 320x200"},
  };
  // clang-format on
  return all;
}

std::vector<uint8_t> MakePicture(const std::string& name) {
  using gifwriter::ClearPolicy;
  const std::vector<int> full = {255};
  if (name == "photo-2048")
    return Write(2048, 2048, Photo(2048), Palette332(), false, full, ClearPolicy::kWhenFull);
  if (name == "photo-2048-interlaced")
    return Write(2048, 2048, Photo(2048), Palette332(), true, full, ClearPolicy::kWhenFull);
  if (name == "photo-4096")
    return Write(4096, 4096, Photo(4096), Palette332(), false, full, ClearPolicy::kWhenFull);
  if (name == "photo-4096-interlaced")
    return Write(4096, 4096, Photo(4096), Palette332(), true, full, ClearPolicy::kWhenFull);
  if (name == "flat-4096")
    return Write(4096, 4096, Flat(4096), gifwriter::RandomMap(256, 3), false, full,
                 ClearPolicy::kWhenFull);
  if (name == "photo-2048-subblock1")
    return Write(2048, 2048, Photo(2048), Palette332(), false, {1}, ClearPolicy::kWhenFull);
  if (name == "photo-2048-deferred")
    return Write(2048, 2048, Photo(2048), Palette332(), false, full, ClearPolicy::kNever);
  if (name == "photo-320x200")
    return Write(320, 200, TopRows(Photo(320), 320, 200), Palette332(), false, full,
                 ClearPolicy::kWhenFull);
  if (name == "flat-320x200")
    return Write(320, 200, TopRows(Flat(320), 320, 200), gifwriter::RandomMap(256, 3), false, full,
                 ClearPolicy::kWhenFull);
  return {};
}

}  // namespace benchpics
