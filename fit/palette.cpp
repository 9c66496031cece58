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
// mixes' brightnesses, (r+g+b)/3 and each pair's mean, scaled by 36 to stay whole:
// 4(dr+dg+db)^2 + 9((dr+dg)^2 + (dr+db)^2 + (dg+db)^2), which is 9|d|^2 + 13(dr+dg+db)^2.
int64_t Distance(int dr, int dg, int db) {
  const int64_t sum = dr + dg + db;
  return 9 * (int64_t{dr} * dr + int64_t{dg} * dg + int64_t{db} * db) + 13 * sum * sum;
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

int BinOf(int r, int g, int b) { return (r << (2 * kBits)) | (g << kBits) | b; }

// A bin of the histogram: the pixels whose components fall in it, and their sums.
struct Bin {
  uint32_t n;
  uint64_t r, g, b;
  int at[3];  // the bin's place, kBits a component
};

// A box of median cut: a run of the list of bins, and the place its bins span.
struct Box {
  size_t begin, end;
  uint64_t n;
  int lo[3], hi[3];
};

void Measure(Box& box, const std::vector<Bin>& bins) {
  box.n = 0;
  for (int a = 0; a < 3; ++a) box.lo[a] = kSide, box.hi[a] = -1;
  for (size_t i = box.begin; i < box.end; ++i) {
    box.n += bins[i].n;
    for (int a = 0; a < 3; ++a) {
      box.lo[a] = std::min(box.lo[a], bins[i].at[a]);
      box.hi[a] = std::max(box.hi[a], bins[i].at[a]);
    }
  }
}

// Median cut over a histogram of kBits a component: the box whose pixels times its longest
// side is the largest is split at its median along that side, until there are 256.
std::vector<Rgb> MedianCut(const Picture& p) {
  std::vector<Bin> histogram(size_t{1} << (3 * kBits), Bin{0, 0, 0, 0, {0, 0, 0}});
  for (const Rgb c : p.pixels) {
    Bin& bin = histogram[static_cast<size_t>(BinOf(c.r >> kShift, c.g >> kShift, c.b >> kShift))];
    ++bin.n, bin.r += c.r, bin.g += c.g, bin.b += c.b;
  }
  std::vector<Bin> bins;
  for (size_t i = 0; i < histogram.size(); ++i) {
    if (histogram[i].n == 0) continue;
    Bin b = histogram[i];
    b.at[0] = static_cast<int>(i >> (2 * kBits));
    b.at[1] = static_cast<int>(i >> kBits) & (kSide - 1);
    b.at[2] = static_cast<int>(i) & (kSide - 1);
    bins.push_back(b);
  }
  histogram = std::vector<Bin>();
  std::vector<Box> boxes{Box{0, bins.size(), 0, {0, 0, 0}, {0, 0, 0}}};
  Measure(boxes[0], bins);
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
    // The median plane along the axis: the pixels below it are fewer than half, and it
    // leaves at least the box's last plane above it.
    uint64_t plane[kSide] = {};
    for (size_t i = b.begin; i < b.end; ++i) plane[bins[i].at[axis]] += bins[i].n;
    uint64_t below = 0;
    int cut = b.lo[axis];
    while (cut < b.hi[axis] - 1 && (below + plane[cut]) * 2 < b.n) below += plane[cut++];
    const auto middle = std::partition(bins.begin() + static_cast<long>(b.begin),
                                       bins.begin() + static_cast<long>(b.end),
                                       [&](const Bin& bin) { return bin.at[axis] <= cut; });
    Box upper{static_cast<size_t>(middle - bins.begin()), b.end, 0, {0, 0, 0}, {0, 0, 0}};
    b.end = upper.begin;
    Measure(b, bins);
    Measure(upper, bins);
    boxes.push_back(upper);
  }
  std::vector<Rgb> colours;
  for (const Box& b : boxes) {
    uint64_t n = 0, r = 0, g = 0, bl = 0;
    for (size_t i = b.begin; i < b.end; ++i) {
      n += bins[i].n, r += bins[i].r, g += bins[i].g, bl += bins[i].b;
    }
    colours.push_back(Rgb{static_cast<uint8_t>((r + n / 2) / n),
                          static_cast<uint8_t>((g + n / 2) / n),
                          static_cast<uint8_t>((bl + n / 2) / n)});
  }
  return colours;
}

// The palette in order of r+g+b, for a search of the nearest colour that stops where the
// difference of the sums alone is already too far (13 times its square is part of the
// distance).
struct Search {
  std::vector<Rgb> colours;      // sorted by sum
  std::vector<int> sums;         // r+g+b of each
  std::vector<uint8_t> indices;  // their palette indices
};

Search SortedPalette(const std::vector<Rgb>& palette) {
  std::vector<uint8_t> order(palette.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint8_t>(i);
  const auto sum = [&](uint8_t i) { return palette[i].r + palette[i].g + palette[i].b; };
  std::sort(order.begin(), order.end(), [&](uint8_t a, uint8_t b) { return sum(a) < sum(b); });
  Search s;
  for (const uint8_t i : order) {
    s.colours.push_back(palette[i]);
    s.sums.push_back(sum(i));
    s.indices.push_back(i);
  }
  return s;
}

uint8_t Nearest(const Search& s, int r, int g, int b) {
  const int want = r + g + b;
  const auto n = static_cast<long>(s.sums.size());
  const long start = std::lower_bound(s.sums.begin(), s.sums.end(), want) - s.sums.begin();
  long best = start < n ? start : n - 1;
  int64_t bestDistance = INT64_MAX;
  const auto consider = [&](long i) {
    const Rgb c = s.colours[static_cast<size_t>(i)];
    const int64_t d = Distance(c.r - r, c.g - g, c.b - b);
    if (d < bestDistance) best = i, bestDistance = d;
  };
  const auto far = [&](long i) {
    const int64_t ds = s.sums[static_cast<size_t>(i)] - want;
    return 13 * ds * ds >= bestDistance;
  };
  for (long up = start, down = start - 1; up < n || down >= 0;) {
    if (up < n) {
      if (far(up)) {
        up = n;
      } else {
        consider(up++);
      }
    }
    if (down >= 0) {
      if (far(down)) {
        down = -1;
      } else {
        consider(down--);
      }
    }
  }
  return s.indices[static_cast<size_t>(best)];
}

}  // namespace

Palette Quantize(const Picture& p) {
  Palette pal;
  if (ExactColours(p, pal)) return pal;
  pal.colours = MedianCut(p);
  const Search search = SortedPalette(pal.colours);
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
        slot = Nearest(search, (want[0] >> kShift << kShift) + half,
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
