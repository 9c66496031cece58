// At most 256 colours by error diffusion, and the GIF87a of the picture. Error diffusion
// keeps each component's local mean, so the brightness pictyr computes stays the same under
// every colour mix; the nearest colour is judged by those very mixes.
#include <algorithm>
#include <array>

#include "fit/fit.h"
#include "writer/gifwriter.h"

namespace fit {

namespace {

constexpr int kBits = 5;  // the histogram's and the lookup's bits per component
constexpr int kSide = 1 << kBits;
constexpr int kShift = 8 - kBits;

// How far apart two colours look to pictyr: the squared differences of the four colour
// mixes' brightnesses (all three components, and each pair), scaled by 36 to stay whole.
int64_t Distance(int dr, int dg, int db) {
  const int64_t all = dr + dg + db;
  const int64_t rg = dr + dg, rb = dr + db, gb = dg + db;
  return 4 * all * all + 9 * (rg * rg + rb * rb + gb * gb);
}

uint32_t Key(Rgb c) { return uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b; }

// The colours of a picture with at most 256 of them, exactly; false if it has more.
bool ExactColours(const Picture& p, Palette& pal) {
  constexpr uint32_t kEmpty = 0xffffffff;
  std::array<uint32_t, 1024> keys;  // open addressing, at most a quarter full
  std::array<uint8_t, 1024> index{};
  keys.fill(kEmpty);
  pal.indices.resize(p.pixels.size());
  for (size_t i = 0; i < p.pixels.size(); ++i) {
    const uint32_t k = Key(p.pixels[i]);
    uint32_t h = (k * 2654435761u) >> 22;
    while (keys[h] != kEmpty && keys[h] != k) h = (h + 1) & 1023;
    if (keys[h] == kEmpty) {
      if (pal.colours.size() == 256) return false;
      keys[h] = k;
      index[h] = static_cast<uint8_t>(pal.colours.size());
      pal.colours.push_back(p.pixels[i]);
    }
    pal.indices[i] = index[h];
  }
  return true;
}

struct Bin {
  uint32_t n;
  uint64_t r, g, b;
};

struct Box {
  int lo[3], hi[3];  // bins, inclusive
  uint64_t n;
};

int BinOf(int r, int g, int b) { return (r << (2 * kBits)) | (g << kBits) | b; }

// Shrinks a box to the bins that hold pixels, and counts them.
void Tighten(Box& box, const std::vector<Bin>& bins) {
  int lo[3] = {kSide, kSide, kSide};
  int hi[3] = {-1, -1, -1};
  box.n = 0;
  for (int r = box.lo[0]; r <= box.hi[0]; ++r) {
    for (int g = box.lo[1]; g <= box.hi[1]; ++g) {
      for (int b = box.lo[2]; b <= box.hi[2]; ++b) {
        const uint32_t n = bins[static_cast<size_t>(BinOf(r, g, b))].n;
        if (n == 0) continue;
        box.n += n;
        const int c[3] = {r, g, b};
        for (int i = 0; i < 3; ++i) lo[i] = std::min(lo[i], c[i]), hi[i] = std::max(hi[i], c[i]);
      }
    }
  }
  if (box.n == 0) return;
  for (int i = 0; i < 3; ++i) box.lo[i] = lo[i], box.hi[i] = hi[i];
}

// Median cut over a histogram of kBits a component: the most populous box that spans more
// than one bin, weighted by its longest side, is split at its median along that side.
std::vector<Rgb> MedianCut(const Picture& p) {
  std::vector<Bin> bins(size_t{1} << (3 * kBits), Bin{0, 0, 0, 0});
  for (const Rgb c : p.pixels) {
    Bin& bin = bins[static_cast<size_t>(BinOf(c.r >> kShift, c.g >> kShift, c.b >> kShift))];
    ++bin.n, bin.r += c.r, bin.g += c.g, bin.b += c.b;
  }
  std::vector<Box> boxes{Box{{0, 0, 0}, {kSide - 1, kSide - 1, kSide - 1}, 0}};
  Tighten(boxes[0], bins);
  while (boxes.size() < 256) {
    size_t best = boxes.size();
    uint64_t bestScore = 0;
    int axis = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      const Box& b = boxes[i];
      int longest = 0;
      for (int a = 1; a < 3; ++a) {
        if (b.hi[a] - b.lo[a] > b.hi[longest] - b.lo[longest]) longest = a;
      }
      const auto side = static_cast<uint64_t>(b.hi[longest] - b.lo[longest]);
      if (side > 0 && b.n * side > bestScore) best = i, bestScore = b.n * side, axis = longest;
    }
    if (best == boxes.size()) break;  // every box is one bin
    Box& b = boxes[best];
    // The median plane along the axis.
    std::vector<uint64_t> plane(kSide, 0);
    for (int r = b.lo[0]; r <= b.hi[0]; ++r) {
      for (int g = b.lo[1]; g <= b.hi[1]; ++g) {
        for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) {
          const int c[3] = {r, g, bl};
          plane[static_cast<size_t>(c[axis])] += bins[static_cast<size_t>(BinOf(r, g, bl))].n;
        }
      }
    }
    uint64_t below = 0;
    int cut = b.lo[axis];
    while (cut < b.hi[axis] - 1 && (below + plane[static_cast<size_t>(cut)]) * 2 < b.n) {
      below += plane[static_cast<size_t>(cut)];
      ++cut;
    }
    Box upper = b;
    b.hi[axis] = cut;
    upper.lo[axis] = cut + 1;
    Tighten(b, bins);
    Tighten(upper, bins);
    boxes.push_back(upper);
  }
  std::vector<Rgb> colours;
  for (const Box& b : boxes) {
    uint64_t n = 0, r = 0, g = 0, bl = 0;
    for (int i = b.lo[0]; i <= b.hi[0]; ++i) {
      for (int j = b.lo[1]; j <= b.hi[1]; ++j) {
        for (int k = b.lo[2]; k <= b.hi[2]; ++k) {
          const Bin& bin = bins[static_cast<size_t>(BinOf(i, j, k))];
          n += bin.n, r += bin.r, g += bin.g, bl += bin.b;
        }
      }
    }
    if (n == 0) continue;
    colours.push_back(Rgb{static_cast<uint8_t>((r + n / 2) / n),
                          static_cast<uint8_t>((g + n / 2) / n),
                          static_cast<uint8_t>((bl + n / 2) / n)});
  }
  return colours;
}

uint8_t Nearest(const std::vector<Rgb>& colours, int r, int g, int b) {
  size_t best = 0;
  int64_t bestDistance = INT64_MAX;
  for (size_t i = 0; i < colours.size(); ++i) {
    const int64_t d = Distance(colours[i].r - r, colours[i].g - g, colours[i].b - b);
    if (d < bestDistance) best = i, bestDistance = d;
  }
  return static_cast<uint8_t>(best);
}

}  // namespace

Palette Quantize(const Picture& p) {
  Palette pal;
  if (ExactColours(p, pal)) return pal;
  pal.colours = MedianCut(p);
  // Floyd-Steinberg, serpentine; the nearest colour of each bin looked up once.
  std::vector<uint16_t> lookup(size_t{1} << (3 * kBits), 0xffff);
  const auto w = static_cast<int>(p.width);
  pal.indices.assign(p.pixels.size(), 0);
  std::vector<int> errors(static_cast<size_t>(w + 2) * 6, 0);  // this row and the next
  for (uint32_t y = 0; y < p.height; ++y) {
    int* here = &errors[(y & 1) * static_cast<size_t>(w + 2) * 3];
    int* next = &errors[((y + 1) & 1) * static_cast<size_t>(w + 2) * 3];
    std::fill(next, next + (w + 2) * 3, 0);
    const bool back = (y & 1) != 0;
    const int dir = back ? -1 : 1;
    for (int i = 0; i < w; ++i) {
      const int x = back ? w - 1 - i : i;
      const Rgb c = p.pixels[size_t{y} * p.width + static_cast<size_t>(x)];
      int want[3] = {c.r, c.g, c.b};
      int* e = &here[(x + 1) * 3];
      for (int k = 0; k < 3; ++k) want[k] = std::clamp(want[k] + e[k] / 16, 0, 255);
      uint16_t& slot = lookup[static_cast<size_t>(
          BinOf(want[0] >> kShift, want[1] >> kShift, want[2] >> kShift))];
      if (slot == 0xffff) {
        const int half = 1 << (kShift - 1);  // the bin's middle
        slot = Nearest(pal.colours, (want[0] >> kShift << kShift) + half,
                       (want[1] >> kShift << kShift) + half, (want[2] >> kShift << kShift) + half);
      }
      const auto index = static_cast<uint8_t>(slot);
      pal.indices[size_t{y} * p.width + static_cast<size_t>(x)] = index;
      const Rgb got = pal.colours[index];
      const int diff[3] = {want[0] - got.r, want[1] - got.g, want[2] - got.b};
      for (int k = 0; k < 3; ++k) {
        here[(x + 1 + dir) * 3 + k] += diff[k] * 7;
        next[(x + 1 - dir) * 3 + k] += diff[k] * 3;
        next[(x + 1) * 3 + k] += diff[k] * 5;
        next[(x + 1 + dir) * 3 + k] += diff[k];
      }
    }
  }
  return pal;
}

std::vector<uint8_t> MakeGif(const Picture& p, const Palette& pal, uint32_t width,
                             uint32_t height) {
  std::vector<gifwriter::Colour> map;
  for (const Rgb c : pal.colours) map.push_back(gifwriter::Colour{c.r, c.g, c.b});
  size_t size = 2;
  while (size < map.size()) size *= 2;
  map.resize(size, gifwriter::Colour{0, 0, 0});
  // Enlarging repeats pixels, inventing no blur between them.
  std::vector<uint32_t> column(width);
  for (uint32_t x = 0; x < width; ++x) {
    column[x] = static_cast<uint32_t>(uint64_t{x} * p.width / width);
  }
  std::vector<uint8_t> pixels(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* from =
        &pal.indices[static_cast<size_t>(uint64_t{y} * p.height / height) * p.width];
    uint8_t* to = &pixels[size_t{y} * width];
    for (uint32_t x = 0; x < width; ++x) to[x] = from[column[x]];
  }
  const auto w16 = static_cast<uint16_t>(width);
  const auto h16 = static_cast<uint16_t>(height);
  return gifwriter::Write(
      gifwriter::OneImage(w16, h16, map, gifwriter::Picture(0, 0, w16, h16, std::move(pixels))));
}

}  // namespace fit
