// Pixel placement into the picture store: row orders, offsets, clipping at the store's
// edges, surplus indices, empty images. AddPixel and PlaceRun must agree on every case.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gif/gif.h"

namespace {

constexpr uint8_t kUntouched = 0xEE;  // fills the store before a case, so any write shows

struct FreeScreen {
  void operator()(GifState* g) const {
    FreeStore(*g);
    delete g;
  }
};
using Screen = std::unique_ptr<GifState, FreeScreen>;

// A screen of the given size with its store allocated and filled with kUntouched.
Screen MakeScreen(uint16_t width, uint16_t height) {
  Screen g(new GifState{});
  g->gdesc.gd_Width = width;
  g->gdesc.gd_Height = height;
  AllocateStore(*g);
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t c = 0; c <= width; ++c) g->BitPlane[r][c] = kUntouched;
  return g;
}

struct Rect {
  uint16_t left, top, width, height;
  bool interlaced;
};

// Sets up an image the way DoImage does before its data.
void BeginImage(GifState& g, const Rect& r) {
  g.idesc.id_Left = r.left;
  g.idesc.id_Top = r.top;
  g.idesc.id_Width = r.width;
  g.idesc.id_Height = r.height;
  g.idesc.id_Info = r.interlaced ? 0x40 : 0x00;
  g.place.interleave = r.interlaced ? 1 : 0;
  StartPlacement(g);
}

// How the indices are handed over: one AddPixel each, or PlaceRun on pieces of the
// given lengths, used in turn and repeated (the decoder hands over strings that
// straddle row ends).
struct Feed {
  const char* what;
  std::vector<size_t> pieces;  // empty: AddPixel
};

const std::vector<Feed> kFeeds = {
    {"AddPixel", {}},       {"PlaceRun whole", {SIZE_MAX}},
    {"PlaceRun by 1", {1}}, {"PlaceRun by 2,5,3", {2, 5, 3}},
    {"PlaceRun by 7", {7}},
};

void Place(GifState& g, const Feed& f, const std::vector<uint8_t>& px) {
  if (f.pieces.empty()) {
    for (uint8_t v : px) AddPixel(g, v);
    return;
  }
  size_t at = 0, k = 0;
  while (at < px.size()) {
    size_t n = f.pieces[k % f.pieces.size()];
    if (n > px.size() - at) n = px.size() - at;
    PlaceRun(g, px.data() + at, n);
    at += n;
    ++k;
  }
}

// The whole store, row by row, columns 0 to gd_Width.
std::vector<uint8_t> Snapshot(const GifState& g) {
  std::vector<uint8_t> s;
  for (uint32_t r = 0; r < g.gdesc.gd_Height; ++r)
    s.insert(s.end(), g.BitPlane[r], g.BitPlane[r] + g.gdesc.gd_Width + 1);
  return s;
}

// The image rows in the order their pixels arrive, written out independently of the
// placement: every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
std::vector<uint32_t> RowOrder(uint32_t h, bool interlaced) {
  std::vector<uint32_t> order;
  if (!interlaced) {
    for (uint32_t y = 0; y < h; ++y) order.push_back(y);
    return order;
  }
  const uint32_t first[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (uint32_t y = first[pass]; y < h; y += step[pass]) order.push_back(y);
  return order;
}

// What the store should hold after `px` is placed as image r on `before`: pixel k of the
// stream lands at image row order[k / width], column k % width; store positions without
// wrap-around, dropped outside the store; indices past width * height dropped.
std::vector<uint8_t> Expected(std::vector<uint8_t> before, uint16_t gdW, uint16_t gdH,
                              const Rect& r, const std::vector<uint8_t>& px) {
  if (r.width == 0 || r.height == 0) return before;
  const std::vector<uint32_t> order = RowOrder(r.height, r.interlaced);
  const uint64_t stride = uint64_t{gdW} + 1;
  for (uint64_t k = 0; k < px.size() && k < uint64_t{r.width} * r.height; ++k) {
    const uint64_t row = uint64_t{r.top} + order[k / r.width];
    const uint64_t col = uint64_t{r.left} + k % r.width;
    if (row < gdH && col <= gdW) before[row * stride + col] = px[k];
  }
  return before;
}

// Indices 1, 2, 3, ... (wrapping past 255 to 1), so every pixel is told apart from the
// untouched fill for the sizes used here.
std::vector<uint8_t> Ramp(size_t n) {
  std::vector<uint8_t> px(n);
  for (size_t k = 0; k < n; ++k) px[k] = static_cast<uint8_t>(1 + k % 200);
  return px;
}

// The image rows as placed: row order recovered from which stream position each store
// row holds (the image is one pixel wide at the top-left corner).
TEST(Placement, RowOrdersForHeightsOneToTen) {
  struct Case {
    uint32_t h;
    bool interlaced;
    std::vector<uint32_t> want;  // image row of the k-th row placed
  };
  std::vector<Case> cases = {
      {1, true, {0}},
      {2, true, {0, 1}},
      {3, true, {0, 2, 1}},
      {4, true, {0, 2, 1, 3}},
      {5, true, {0, 4, 2, 1, 3}},
      {6, true, {0, 4, 2, 1, 3, 5}},
      {7, true, {0, 4, 2, 6, 1, 3, 5}},
      {8, true, {0, 4, 2, 6, 1, 3, 5, 7}},
      {9, true, {0, 8, 4, 2, 6, 1, 3, 5, 7}},
      {10, true, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
  };
  for (uint32_t h = 1; h <= 10; ++h) {  // sequential: top to bottom
    Case c{h, false, {}};
    for (uint32_t y = 0; y < h; ++y) c.want.push_back(y);
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    for (const Feed& f : kFeeds) {
      SCOPED_TRACE(std::to_string(c.h) + (c.interlaced ? " rows interlaced, " : " rows, ") +
                   f.what);
      // Image 2 wide on a screen 2 wide (3 bytes a row): row y gets two indices.
      auto g = MakeScreen(2, 10);
      BeginImage(*g, {0, 0, 2, static_cast<uint16_t>(c.h), c.interlaced});
      Place(*g, f, Ramp(2 * c.h));
      std::vector<uint32_t> have(c.h);
      for (uint32_t k = 0; k < c.h; ++k) {
        // Stream position k holds indices 2k+1, 2k+2: find the row that has them.
        for (uint32_t y = 0; y < 10; ++y)
          if (g->BitPlane[y][0] == 2 * k + 1 && g->BitPlane[y][1] == 2 * k + 2) have[k] = y;
      }
      EXPECT_EQ(have, c.want);
      for (uint32_t y = 0; y < 10; ++y) {
        EXPECT_EQ(g->BitPlane[y][2], kUntouched) << "column 2 of row " << y;
        if (y >= c.h) {
          EXPECT_EQ(g->BitPlane[y][0], kUntouched) << "row " << y;
        }
      }
      // The model used by the other cases agrees with the literal orders.
      EXPECT_EQ(RowOrder(c.h, c.interlaced), c.want);
    }
  }
}

TEST(Placement, ImageAtAnOffsetWritesOnlyItsRectangle) {
  // A 3 by 2 image at column 1, row 1 of a 6 by 5 screen: rows 1 and 2, columns 1 to 3,
  // row 1 left to right first.
  for (const Feed& f : kFeeds) {
    SCOPED_TRACE(f.what);
    auto g = MakeScreen(6, 5);
    BeginImage(*g, {1, 1, 3, 2, false});
    Place(*g, f, {11, 12, 13, 21, 22, 23});
    const uint8_t E = kUntouched;
    const std::vector<uint8_t> want = {
        E, E,  E,  E,  E, E, E,  // row 0 (7 bytes: columns 0 to 6)
        E, 11, 12, 13, E, E, E,  // row 1
        E, 21, 22, 23, E, E, E,  // row 2
        E, E,  E,  E,  E, E, E,  // row 3
        E, E,  E,  E,  E, E, E,  // row 4
    };
    EXPECT_EQ(Snapshot(*g), want);

    // A second, interlaced image overlapping the first changes only its own rectangle.
    BeginImage(*g, {3, 2, 2, 3, true});
    Place(*g, f, {31, 32, 51, 52, 41, 42});  // rows 0, 2, 1 of the image
    const std::vector<uint8_t> want2 = {
        E, E,  E,  E,  E,  E, E,  // row 0
        E, 11, 12, 13, E,  E, E,  // row 1
        E, 21, 22, 31, 32, E, E,  // row 2
        E, E,  E,  41, 42, E, E,  // row 3
        E, E,  E,  51, 52, E, E,  // row 4
    };
    EXPECT_EQ(Snapshot(*g), want2);
  }
}

// Images that reach past the store, lie wholly outside it, carry surplus indices or
// have no pixel at all. Every case checks the whole store against the model, and that
// AddPixel and every PlaceRun split give the very same store.
TEST(Placement, ClippingSurplusAndEmptyImages) {
  struct Case {
    const char* what;
    uint16_t gdW, gdH;
    Rect r;
    size_t count;  // indices handed over
  };
  const std::vector<Case> cases = {
      {"fits exactly, column gd_Width included", 6, 5, {0, 0, 7, 5, false}, 35},
      {"past the right edge", 6, 5, {5, 1, 4, 3, false}, 12},
      {"past the bottom edge", 6, 5, {1, 3, 3, 4, false}, 12},
      {"past the bottom edge, interlaced", 6, 5, {1, 3, 3, 4, true}, 12},
      {"past both edges, interlaced", 6, 5, {4, 2, 5, 9, true}, 45},
      {"wholly right of the store", 6, 5, {7, 0, 3, 2, false}, 6},
      {"wholly below the store", 6, 5, {0, 5, 3, 2, false}, 6},
      // 16-bit sums would wrap these back onto columns 0, 1 and rows 0, 1.
      {"left 65534 would wrap", 6, 5, {65534, 1, 4, 2, false}, 8},
      {"top 65535 would wrap", 6, 5, {1, 65535, 2, 3, true}, 6},
      {"surplus indices", 6, 5, {1, 1, 3, 2, false}, 40},
      {"surplus indices, interlaced", 6, 5, {2, 0, 2, 5, true}, 40},
      {"fewer indices than pixels", 6, 5, {1, 1, 3, 3, true}, 5},
      {"width 0", 6, 5, {1, 1, 0, 3, false}, 10},
      {"height 0", 6, 5, {1, 1, 3, 0, true}, 10},
      {"1-wide screen: column 1 is store", 1, 3, {0, 0, 2, 3, false}, 6},
      {"1-wide screen: column 2 is not", 1, 3, {0, 0, 3, 3, false}, 9},
      {"1-wide screen, image at column 1", 1, 3, {1, 0, 2, 3, true}, 6},
      {"empty screen", 0, 0, {0, 0, 3, 3, false}, 9},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> px = Ramp(c.count);
    std::vector<uint8_t> first;
    for (const Feed& f : kFeeds) {
      SCOPED_TRACE(std::string(c.what) + ", " + f.what);
      auto g = MakeScreen(c.gdW, c.gdH);
      const std::vector<uint8_t> before = Snapshot(*g);
      BeginImage(*g, c.r);
      Place(*g, f, px);
      const std::vector<uint8_t> have = Snapshot(*g);
      EXPECT_EQ(have, Expected(before, c.gdW, c.gdH, c.r, px));
      if (first.empty())
        first = have;
      else
        EXPECT_EQ(have, first) << "differs from AddPixel";
      // Whatever arrives once the image is complete goes nowhere.
      Place(*g, f, std::vector<uint8_t>(20, 0x77));
      if (c.count >= size_t{c.r.width} * c.r.height) {
        EXPECT_EQ(Snapshot(*g), have);
      }
    }
  }
}

// An interlaced image 65535 rows high on a 1-wide screen: each pass must end at
// id_Height. A 16-bit row counter would wrap from 65528 + 8 to 0 and go on placing
// pass 1 over rows 0, 8, ... again, so row 0 would lose its first index.
TEST(Placement, InterlacedPassesOfTallImageEndAtHeight) {
  constexpr uint16_t kH = 65535;
  for (const Feed& f : kFeeds) {
    SCOPED_TRACE(f.what);
    auto g = MakeScreen(1, kH);
    const Rect r{0, 0, 1, kH, true};
    BeginImage(*g, r);
    std::vector<uint8_t> px(kH);
    px[0] = 1;  // only the very first index is 1
    for (size_t k = 1; k < px.size(); ++k) px[k] = static_cast<uint8_t>(2 + k % 250);
    const std::vector<uint8_t> before = Snapshot(*g);
    Place(*g, f, px);
    EXPECT_EQ(g->BitPlane[0][0], 1) << "row 0 was overwritten";
    // Passes 1 to 3 hold 8192, 8192 and 16384 rows: row 1 opens pass 4, and the last
    // row, 65534, closes pass 3.
    EXPECT_EQ(g->BitPlane[1][0], px[8192 + 8192 + 16384]);
    EXPECT_EQ(g->BitPlane[kH - 1][0], px[8192 + 8192 + 16383]);
    EXPECT_TRUE(Snapshot(*g) == Expected(before, 1, kH, r, px));
  }
}

}  // namespace
