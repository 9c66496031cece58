// Tests of the character-cell renderer: DrawFrame on small hand-built picture stores,
// compared byte for byte, and against a literal 16-bit reference renderer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driver/error.h"
#include "gif/gif.h"
#include "tests/support/decode.h"
#include "tests/support/runbinary.h"
#include "viewer/viewer.h"
#include "writer/gifwriter.h"

namespace {

constexpr char kRamp[] = ".,:;=+itIYVXRBMW";
constexpr char kInverseRamp[] = "WMBRXVYIti+=;:,.";

// A picture store of sw by sh (gd_Width + 1 bytes a row) with one image in it.
struct Picture {
  std::unique_ptr<GifState> g = std::make_unique<GifState>();

  Picture(uint16_t sw, uint16_t sh, uint16_t left, uint16_t top, uint16_t w, uint16_t h) {
    g->gdesc.gd_Width = sw;
    g->gdesc.gd_Height = sh;
    AllocateStore(*g);
    g->idesc.id_Left = left;
    g->idesc.id_Top = top;
    g->idesc.id_Width = w;
    g->idesc.id_Height = h;
  }
  // A picture that fills the whole screen.
  Picture(uint16_t w, uint16_t h) : Picture(w, h, 0, 0, w, h) {}
  ~Picture() { FreeStore(*g); }

  // Store position (column, row on the screen).
  void Store(int col, int row, uint8_t index) { g->BitPlane[row][col] = index; }
  void FillStore(uint8_t index) {
    for (int r = 0; r < g->gdesc.gd_Height; ++r)
      for (int c = 0; c <= g->gdesc.gd_Width; ++c) Store(c, r, index);
  }
  // Image position (column, row within the image).
  void Pixel(int c, int r, uint8_t index) {
    Store(c + g->idesc.id_Left, r + g->idesc.id_Top, index);
  }
  void Colour(uint8_t index, uint8_t r, uint8_t gr, uint8_t b) {
    g->LocalColourTable[index] = RGB{r, gr, b};
  }
  // A grey whose luminance (r + g + b) / 3 is exactly lum.
  void Grey(uint8_t index, uint8_t lum) { Colour(index, lum, lum, lum); }
};

// A viewer in its start state with one-pixel cells and the given output size.
std::unique_ptr<TextViewer> Viewer(int32_t gx, int32_t gy) {
  auto v = std::make_unique<TextViewer>();
  v->gx = gx;
  v->gy = gy;
  v->view = StartView();
  v->view.flag = 'v';
  v->view.dx = 1;
  v->view.dy = 1;
  return v;
}

using testsupport::MemOut;

// Draws one frame and returns what standard output received.
std::string Draw(const Picture& p, TextViewer& v) {
  MemOut out;
  DrawFrame(*p.g, v, out.f);
  return out.Text();
}

// The message of the FatalError that fn throws, or "no error".
std::string FatalMessage(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const FatalError& e) {
    return e.what();
  }
  return "no error";
}

// The rows of a frame: "\n" before each row, each row `width` copies of one pattern.
std::string Rows(int rows, const std::string& row) {
  std::string s;
  for (int j = 0; j < rows; ++j) s += "\n" + row;
  return s;
}

// ---------------------------------------------------------------------------------
// Focus mode: the running mean and the auto-level range.

TEST(RenderFocus, RunningMeanIsTruncatedAfterEveryPixelInVisitingOrder) {
  // One 2 by 2 cell; pixels given top-left, top-right, bottom-left, bottom-right.
  struct Case {
    const char* what;
    uint8_t lum[4];
    int16_t mean;  // running mean, seen as top and bot after the frame
    char ch;       // the one cell right after a reset keeps its mean
  } cases[] = {
      {"0,3,3,3: 0, 1, 1, 1 (the plain mean would be 2)", {0, 3, 3, 3}, 1, '.'},
      {"3,3,3,0: 3, 3, 3, 2", {3, 3, 3, 0}, 2, '.'},
      {"3,3,0,3: row by row 3, 3, 2, 2 (column by column would give 1)", {3, 3, 0, 3}, 2, '.'},
      {"13,17,17,17: 13, 15, 15, 15 prints '.' (the plain mean 16 would be ',')",
       {13, 17, 17, 17},
       15,
       '.'},
      {"17,17,17,13: 17, 17, 17, 16 prints ','", {17, 17, 17, 13}, 16, ','},
      {"255 four times stays 255", {255, 255, 255, 255}, 255, 'W'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Picture p(2, 2);
    for (int k = 0; k < 4; ++k) {
      p.Grey(static_cast<uint8_t>(k + 1), c.lum[k]);
      p.Pixel(k % 2, k / 2, static_cast<uint8_t>(k + 1));
    }
    auto v = Viewer(1, 1);
    v->view.f = 1;
    v->view.dx = 2;
    v->view.dy = 2;
    EXPECT_EQ(Draw(p, *v), std::string("\n") + c.ch);
    EXPECT_EQ(v->view.top, c.mean);
    EXPECT_EQ(v->view.bot, c.mean);
  }
}

TEST(RenderFocus, AutoLevelStretchesTheRangeOfTheSilentPass) {
  // Four one-pixel cells of means 40, 200, 120, 41 in one row.
  Picture p(4, 1);
  const uint8_t lums[] = {40, 200, 120, 41};
  for (int k = 0; k < 4; ++k) {
    p.Grey(static_cast<uint8_t>(k + 1), lums[k]);
    p.Pixel(k, 0, static_cast<uint8_t>(k + 1));
  }
  auto v = Viewer(4, 1);
  v->view.f = 1;
  v->view.adj = 1;
  EXPECT_EQ(Draw(p, *v), "");
  EXPECT_EQ(v->view.top, 200);
  EXPECT_EQ(v->view.bot, 40);

  // 40 -> 0 ".", 200 -> 256 -> 255 "W", 120 -> 128 "I", 41 -> 1 ".".
  v->view.adj = 0;
  EXPECT_EQ(Draw(p, *v), "\n.WI.");
  v->view.inverse = 1;
  EXPECT_EQ(Draw(p, *v), "\nW.tW");
  EXPECT_EQ(v->view.top, 200);
  EXPECT_EQ(v->view.bot, 40);
}

TEST(RenderFocus, LevelledValuesAfterASilentPass) {
  // Three one-pixel cells in a row: a silent pass, then the frame drawn again.
  struct Case {
    const char* what;
    uint8_t lum[3];
    int16_t top, bot;
    const char* want;
  } cases[] = {
      // 128 -> (128 * 256) / 255 = 128 "I"; a black cell is a bottom like any other.
      {"black and white", {128, 0, 255}, 255, 0, "\nI.W"},
      // 17 -> (17 * 256) / 39 = 111.58, truncated to 111 "i" (rounded it would be "t").
      {"the levelled value is truncated", {17, 39, 0}, 39, 0, "\niW."},
      // 5 -> (4 * 256) / 5 = 204.8 -> 204 "R"; 6 -> 256 -> 255 "W".
      {"a narrow range is stretched", {5, 1, 6}, 6, 1, "\nR.W"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Picture p(3, 1);
    for (int k = 0; k < 3; ++k) {
      p.Grey(static_cast<uint8_t>(k + 1), c.lum[k]);
      p.Pixel(k, 0, static_cast<uint8_t>(k + 1));
    }
    auto v = Viewer(3, 1);
    v->view.f = 1;
    v->view.adj = 1;
    EXPECT_EQ(Draw(p, *v), "");
    EXPECT_EQ(v->view.top, c.top);
    EXPECT_EQ(v->view.bot, c.bot);
    v->view.adj = 0;
    EXPECT_EQ(Draw(p, *v), c.want);
  }
}

TEST(RenderFocus, WithoutASilentPassTheRangeGrowsCellByCell) {
  // Means 100, 50, 200: the first cell keeps 100 (top = bot), the second is the new
  // bottom (0), the third the new top (255).
  Picture p(3, 1);
  const uint8_t lums[] = {100, 50, 200};
  for (int k = 0; k < 3; ++k) {
    p.Grey(static_cast<uint8_t>(k + 1), lums[k]);
    p.Pixel(k, 0, static_cast<uint8_t>(k + 1));
  }
  auto v = Viewer(3, 1);
  v->view.f = 1;
  EXPECT_EQ(Draw(p, *v), "\ni.W");
  // The next frame uses the range 50..200: 100 -> (50 * 256) / 150 = 85 "+".
  EXPECT_EQ(Draw(p, *v), "\n+.W");
}

TEST(RenderFocus, UniformPictureNeverWidensTheRange) {
  // Colour index 0 is the picture's colour, so samples past the image (which read
  // index 0 outside the store, or the store's untouched bytes) have it too.
  struct Case {
    const char* what;
    int16_t dx, dy;
    int cells, rows;  // 5 by 3 image: origins up to 5 and 3
  } cases[] = {
      {"1 by 1 cells", 1, 1, 6, 4},
      {"2 by 2 cells", 2, 2, 3, 2},
      {"8 by 16 cells", 8, 16, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Picture p(5, 3);
    p.Grey(0, 100);
    auto v = Viewer(79, 24);
    v->view.f = 1;
    v->view.adj = 1;
    v->view.dx = c.dx;
    v->view.dy = c.dy;
    EXPECT_EQ(Draw(p, *v), "");
    EXPECT_EQ(v->view.top, 100);
    EXPECT_EQ(v->view.bot, 100);
    v->view.adj = 0;
    EXPECT_EQ(Draw(p, *v), Rows(c.rows, std::string(c.cells, 'i')));
    EXPECT_EQ(v->view.top, 100);
    EXPECT_EQ(v->view.bot, 100);
  }
}

TEST(RenderFocus, SilentPassPrintsNothingAndLeavesTheFramesRange) {
  // A 6 by 4 image in 2 by 2 cells, 3 by 2 of them; one cell's running mean (1) is
  // below the truncated mean of its pixels (2), one cell is all 90.
  Picture p(6, 4);
  const uint8_t cell[6][4] = {{10, 10, 10, 10}, {0, 3, 3, 3},     {30, 40, 50, 60},
                              {90, 90, 90, 90}, {20, 20, 20, 21}, {60, 60, 60, 60}};
  uint8_t next = 1;
  for (int k = 0; k < 6; ++k) {
    const int cx = (k % 3) * 2, cy = (k / 3) * 2;
    for (int q = 0; q < 4; ++q) {
      p.Grey(next, cell[k][q]);
      p.Pixel(cx + q % 2, cy + q / 2, next);
      ++next;
    }
  }
  struct Case {
    const char* what;
    int16_t top, bot;  // before
    int16_t wantTop, wantBot;
  } cases[] = {
      {"after a reset: the frame's lowest and highest cell mean", 0, 256, 90, 1},
      {"a range from earlier frames only widens", 100, 5, 100, 1},
      {"a range from earlier frames that holds the frame", 200, 0, 200, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto v = Viewer(3, 2);
    v->view.f = 1;
    v->view.adj = 1;
    v->view.dx = 2;
    v->view.dy = 2;
    v->view.top = c.top;
    v->view.bot = c.bot;
    EXPECT_EQ(Draw(p, *v), "");
    EXPECT_EQ(v->view.top, c.wantTop);
    EXPECT_EQ(v->view.bot, c.wantBot);
  }
}

TEST(RenderFocus, FocusUsesAllThreeComponentsWhateverTheMix) {
  Picture p(1, 1);
  p.Colour(0, 255, 0, 0);
  for (int16_t cc = 1; cc <= 4; ++cc) {
    SCOPED_TRACE(cc);
    auto v = Viewer(1, 1);
    v->view.f = 1;
    v->view.cc = cc;
    EXPECT_EQ(Draw(p, *v), "\n+");
    EXPECT_EQ(v->view.top, 85);
    EXPECT_EQ(v->view.bot, 85);
  }
}

// ---------------------------------------------------------------------------------
// Fuzzy mode: one sample per cell, the colour mixes, the ramps.

TEST(RenderFuzzy, ColourMixesOnPureRedAndPureWhite) {
  struct Case {
    const char* what;
    RGB colour;
    int16_t cc, inverse;
    char want;
  } cases[] = {
      {"red, mix 1: 85", {255, 0, 0}, 1, 0, '+'},
      {"red, mix 2: 0", {255, 0, 0}, 2, 0, '.'},
      {"red, mix 3: 127", {255, 0, 0}, 3, 0, 't'},
      {"red, mix 4: 127", {255, 0, 0}, 4, 0, 't'},
      {"red, mix 0 is the default mix", {255, 0, 0}, 0, 0, '+'},
      {"red, mix 5 is the default mix", {255, 0, 0}, 5, 0, '+'},
      {"red, mix 3 inverted: 127", {255, 0, 0}, 3, 1, 'I'},
      {"white, mix 1", {255, 255, 255}, 1, 0, 'W'},
      {"white, mix 2", {255, 255, 255}, 2, 0, 'W'},
      {"white, mix 3", {255, 255, 255}, 3, 0, 'W'},
      {"white, mix 4", {255, 255, 255}, 4, 0, 'W'},
      {"white, mix 1 inverted", {255, 255, 255}, 1, 1, '.'},
      {"white, mix 2 inverted", {255, 255, 255}, 2, 1, '.'},
      {"white, mix 3 inverted", {255, 255, 255}, 3, 1, '.'},
      {"white, mix 4 inverted", {255, 255, 255}, 4, 1, '.'},
      {"blue, mix 4: 0", {0, 0, 255}, 4, 0, '.'},
      {"green, mix 3: 0", {0, 255, 0}, 3, 0, '.'},
      {"green 255 blue 254, mix 2: 254", {0, 255, 254}, 2, 0, 'W'},
      {"green 15 blue 16, mix 2: 15", {0, 15, 16}, 2, 0, '.'},
      {"47 each, mix 1: 47", {47, 47, 48}, 1, 0, ':'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Picture p(1, 1);
    p.Colour(7, c.colour.rgb_Red, c.colour.rgb_Green, c.colour.rgb_Blue);
    p.Pixel(0, 0, 7);
    auto v = Viewer(1, 1);
    v->view.cc = c.cc;
    v->view.inverse = c.inverse;
    v->view.top = 123;  // a fuzzy cell leaves the range alone
    v->view.bot = 45;
    EXPECT_EQ(Draw(p, *v), std::string("\n") + c.want);
    EXPECT_EQ(v->view.top, 123);
    EXPECT_EQ(v->view.bot, 45);
  }
}

TEST(RenderFuzzy, EveryRampEntryServesSixteenValues) {
  // A 256 by 1 image of greys 0..255, drawn one pixel per cell.
  Picture p(256, 1);
  for (int k = 0; k < 256; ++k) {
    p.Grey(static_cast<uint8_t>(k), static_cast<uint8_t>(k));
    p.Pixel(k, 0, static_cast<uint8_t>(k));
  }
  std::string want, wantInverse;
  for (int k = 0; k < 256; ++k) {
    want += kRamp[k / 16];
    wantInverse += kInverseRamp[k / 16];
  }
  auto v = Viewer(256, 1);
  EXPECT_EQ(Draw(p, *v), "\n" + want);
  v->view.inverse = 1;
  EXPECT_EQ(Draw(p, *v), "\n" + wantInverse);
  // Any nonzero inverse selects the inverted ramp.
  v->view.inverse = -1;
  EXPECT_EQ(Draw(p, *v), "\n" + wantInverse);
}

// ---------------------------------------------------------------------------------
// The frame loop: which rows and cells are drawn.

// A w by h image whose pixel (c, r) is grey (c + r) % 16 * 16 + 8, so it prints as ramp
// entry (c + r) % 16. Colour index 0 (store bytes never written, and samples outside
// the store) is grey 0.
std::unique_ptr<Picture> Diagonal(uint16_t w, uint16_t h) {
  auto p = std::make_unique<Picture>(w, h);
  for (int k = 0; k < 16; ++k)
    p->Grey(static_cast<uint8_t>(k + 1), static_cast<uint8_t>(k * 16 + 8));
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) p->Pixel(c, r, static_cast<uint8_t>((c + r) % 16 + 1));
  return p;
}

TEST(RenderFrame, FrameShapes) {
  struct Case {
    const char* what;
    uint16_t w, h;
    int32_t gx, gy, ix, iy;
    int16_t dx, dy;
    int rows, cells;  // rows drawn, cells in every row
  } cases[] = {
      {"40x30: 24 rows of 41, the last cell one column past the edge", 40, 30, 79, 24, 0, 0, 1, 1,
       24, 41},
      {"40x10: 11 rows although gy allows 24", 40, 10, 79, 24, 0, 0, 1, 1, 11, 41},
      {"ix past the width: one cell a row", 40, 10, 79, 24, 50, 0, 1, 1, 11, 1},
      {"ix on the width: one cell a row", 40, 10, 79, 24, 40, 0, 1, 1, 11, 1},
      {"ix one short of the width: two cells", 40, 10, 79, 24, 39, 0, 1, 1, 11, 2},
      {"iy past the height: one row", 40, 10, 79, 24, 0, 11, 1, 1, 1, 41},
      {"iy on the height: one row", 40, 10, 79, 24, 0, 10, 1, 1, 1, 41},
      {"both past: one character", 40, 10, 79, 24, 300, 200, 1, 1, 1, 1},
      {"8 by 16 cells: origins 0..40 step 8, 0..16 step 16", 40, 30, 79, 24, 0, 0, 8, 16, 2, 6},
      {"3 by 4 cells from 5, 2: origins 5..38, 2..10", 40, 10, 79, 24, 5, 2, 3, 4, 3, 12},
      {"gx and gy smaller than the image", 40, 30, 7, 5, 0, 0, 1, 1, 5, 7},
      {"gx 1, gy 1: the first cell only", 40, 30, 1, 1, 3, 3, 1, 1, 1, 1},
      {"gx 0: each row its line break alone", 40, 10, 0, 24, 0, 0, 1, 1, 11, 0},
      {"gx -1: each row its line break alone", 40, 10, -1, 3, 0, 0, 1, 1, 3, 0},
      {"gy 0: nothing", 40, 10, 79, 0, 0, 0, 1, 1, 0, 0},
      {"gy -5: nothing", 40, 10, 79, -5, 0, 0, 1, 1, 0, 0},
      {"3x2 as in max mode: 2 rows of 3", 3, 2, 3, 2, 0, 0, 1, 1, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = Diagonal(c.w, c.h);
    for (int16_t focus = 0; focus <= 1; ++focus) {
      SCOPED_TRACE(focus ? "focus" : "fuzzy");
      auto v = Viewer(c.gx, c.gy);
      v->view.ix = c.ix;
      v->view.iy = c.iy;
      v->view.dx = c.dx;
      v->view.dy = c.dy;
      v->view.f = focus;
      const std::string have = Draw(*p, *v);
      std::vector<std::string> rows;
      for (size_t at = 0; at < have.size(); ++at) {
        if (have[at] == '\n')
          rows.emplace_back();
        else if (!rows.empty())
          rows.back() += have[at];
      }
      EXPECT_TRUE(have.empty() || have[0] == '\n');
      EXPECT_EQ(rows.size(), static_cast<size_t>(c.rows));
      for (const std::string& row : rows) EXPECT_EQ(row.size(), static_cast<size_t>(c.cells));
    }
  }
}

TEST(RenderFrame, OneCharacterPerPixelFromEachPixel) {
  // 40 by 10 in fuzzy mode with one-pixel cells: column 40 is the store's extra byte of
  // each row (never written: index 0), row 10 lies below the store (index 0).
  auto p = Diagonal(40, 10);
  std::string want;
  for (int r = 0; r <= 10; ++r) {
    want += '\n';
    for (int c = 0; c <= 40; ++c) want += (c < 40 && r < 10) ? kRamp[(c + r) % 16] : '.';
  }
  auto v = Viewer(79, 24);
  EXPECT_EQ(Draw(*p, *v), want);
}

TEST(RenderFrame, MaxModeFrameOfA3By2ImageInsideALargerScreen) {
  // The image sits at 1,1 of a 5 by 4 screen whose other bytes hold a colour that must
  // not show: gx and gy are the image's size, so no sample leaves the image.
  Picture p(5, 4, 1, 1, 3, 2);
  p.Colour(9, 255, 255, 255);
  p.FillStore(9);
  const uint8_t lums[2][3] = {{0, 100, 200}, {50, 130, 250}};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) {
      p.Grey(static_cast<uint8_t>(1 + r * 3 + c), lums[r][c]);
      p.Pixel(c, r, static_cast<uint8_t>(1 + r * 3 + c));
    }
  auto v = Viewer(3, 2);
  EXPECT_EQ(Draw(p, *v), "\n.iR\n;IW");
}

// ---------------------------------------------------------------------------------
// Samples outside the image and outside the store.

TEST(RenderSamples, InsideTheStoreButOutsideTheImageReadTheStore) {
  // A 2 by 1 image at 1,1 of a 4 by 3 screen (rows of 5 bytes). The store around it
  // holds other colours; the frame's origins reach column 2 and row 1 of the image.
  Picture p(4, 3, 1, 1, 2, 1);
  p.Grey(1, 0);    // "."
  p.Grey(2, 20);   // ","
  p.Grey(3, 40);   // ":"
  p.Grey(4, 130);  // "I"
  p.Grey(5, 250);  // "W"
  p.FillStore(1);
  p.Store(1, 1, 4);  // the image: "I", "W"
  p.Store(2, 1, 5);
  p.Store(3, 1, 2);  // right of the image, inside the store
  p.Store(1, 2, 3);  // below the image
  p.Store(2, 2, 5);
  // Store row 2 column 3 stays 1.
  auto v = Viewer(79, 24);
  EXPECT_EQ(Draw(p, *v), "\nIW,\n:W.");

  // Column 4 of the store (gd_Width) is the row's last byte, still inside the store.
  Picture q(4, 3, 2, 0, 2, 3);
  q.Grey(1, 0);
  q.Grey(5, 250);
  q.FillStore(1);
  q.Store(4, 0, 5);
  q.Store(4, 2, 5);
  auto w = Viewer(79, 24);
  EXPECT_EQ(Draw(q, *w), "\n..W\n...\n..W\n...");
}

TEST(RenderSamples, OutsideTheStoreReadColourIndexZero) {
  // A 2 by 2 image in the bottom-right corner of a 4 by 3 screen. Colour index 0 is
  // white and every store byte holds a dark index, so any sample that reads memory
  // past a row's end (the next row's first byte) or past the last row shows as ".".
  Picture p(4, 3, 2, 1, 2, 2);
  p.Grey(0, 250);  // "W"
  p.Grey(1, 0);    // "."
  p.Grey(2, 80);   // "+"
  p.Grey(3, 160);  // "V"
  p.FillStore(1);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) p.Pixel(c, r, 2);
  p.Store(4, 1, 3);  // the extra byte of each row the image covers
  p.Store(4, 2, 3);

  struct Case {
    const char* what;
    int16_t f, dx, dy;
    int32_t ix, iy;
    std::string want;
  } cases[] = {
      // Image row 2 is store row 3: below the store.
      {"fuzzy from 0,0", 0, 1, 1, 0, 0, "\n++V\n++V\nWWW"},
      // Image column 3 is store column 5: past the row's last byte.
      {"fuzzy from 3,0", 0, 1, 1, 3, 0, "\nW\nW\nW"},
      {"fuzzy far outside", 0, 1, 1, 70, 90, "\nW"},
      // Cells of 2 by 1: columns 2..3 of image row 0 are store columns 4 ("V") and 5
      // (index 0: "W"): running mean (160 + 250) / 2 = 205 after a reset keeps 205.
      {"focus cell across the row's end", 1, 2, 1, 2, 0, "\nR\nR\nW"},
      // A 1 by 2 cell from image row 1 reads store rows 2 and 3: (80 + 250) / 2 = 165.
      {"focus cell across the last row", 1, 1, 2, 0, 1, "\nV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto v = Viewer(c.f ? 1 : 79, 24);
    v->view.f = c.f;
    v->view.dx = c.dx;
    v->view.dy = c.dy;
    v->view.ix = c.ix;
    v->view.iy = c.iy;
    EXPECT_EQ(Draw(p, *v), c.want);
  }
}

// ---------------------------------------------------------------------------------
// The capture record.

// A capture file for DrawFrame: an unnamed temporary file, of which the viewer gets a
// descriptor of its own (it closes it when a write fails).
struct CaptureFile {
  std::FILE* f = std::tmpfile();

  CaptureFile() = default;
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;
  ~CaptureFile() {
    if (f != nullptr) std::fclose(f);
  }
  int Descriptor() const { return dup(fileno(f)); }
  std::string Text() const {
    std::string s;
    char buf[4096];
    ssize_t n;
    for (off_t at = 0; (n = pread(fileno(f), buf, sizeof buf, at)) > 0; at += n)
      s.append(buf, static_cast<size_t>(n));
    return s;
  }
};

// The end of a capture cycle as far as DrawFrame is concerned.
void EndCapture(TextViewer& v) {
  if (v.CAPT >= 0) close(v.CAPT);
  v.CAPT = -1;
  v.record.clear();
}

TEST(RenderCapture, CaptureReceivesExactlyTheScreenBytes) {
  auto p = Diagonal(13, 7);
  struct Case {
    const char* what;
    int32_t gx, gy;
    int16_t f, inverse, cc, dx, dy;
  } cases[] = {
      {"fuzzy, one-pixel cells", 79, 24, 0, 0, 1, 1, 1},
      {"fuzzy inverted, mix 3, 3 by 2 cells", 79, 24, 0, 1, 3, 3, 2},
      {"focus, 2 by 4 cells", 79, 24, 1, 0, 1, 2, 4},
      {"focus inverted, 8 by 16 cells", 79, 24, 1, 1, 1, 8, 16},
      {"gx 0: line breaks only", 0, 24, 0, 0, 1, 1, 1},
      {"gy 0: nothing", 79, 0, 1, 0, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto v = Viewer(c.gx, c.gy);
    v->view.flag = 'c';
    v->view.f = c.f;
    v->view.inverse = c.inverse;
    v->view.cc = c.cc;
    v->view.dx = c.dx;
    v->view.dy = c.dy;
    CaptureFile capt;
    v->CAPT = capt.Descriptor();
    v->record = "\nname.gif";  // the record's header, from the capture command
    const std::string screen = Draw(*p, *v);
    EndCapture(*v);
    EXPECT_TRUE(testsupport::SameText(capt.Text(), "\nname.gif" + screen));
    EXPECT_EQ(screen.empty(), c.gy <= 0);
    if (!screen.empty() && c.gx > 0) {
      EXPECT_NE(screen.back(), '\n');  // no line break after the last row
    }
  }
}

// A frame larger than RowBuf leaves it in several pieces, yet reaches the capture file
// in one write: one record, whole, after the file's earlier bytes.
TEST(RenderCapture, LargeFrameIsOneRecord) {
  auto p = Diagonal(400, 300);
  auto v = Viewer(401, 301);
  v->view.flag = 'c';
  CaptureFile capt;
  ASSERT_GE(std::fputs("earlier", capt.f), 0);
  std::fflush(capt.f);
  v->CAPT = capt.Descriptor();
  v->record = "\nbig.gif";
  const std::string screen = Draw(*p, *v);
  EndCapture(*v);
  ASSERT_EQ(screen.size(), 301u * 402u);
  EXPECT_TRUE(testsupport::SameText(capt.Text(), "earlier\nbig.gif" + screen));
}

TEST(RenderCapture, NoCaptureOutsideACaptureCycle) {
  auto p = Diagonal(5, 5);
  auto v = Viewer(79, 24);
  CaptureFile capt;
  v->CAPT = capt.Descriptor();  // open, but the cycle's command is v
  EXPECT_FALSE(Draw(*p, *v).empty());
  EXPECT_EQ(v->record, "");
  EndCapture(*v);
  EXPECT_EQ(capt.Text(), "");
}

// A record write that fails is fatal, and the frame does not reach the screen: the
// screen shows only what the capture took. The capture file is closed.
TEST(RenderCapture, FailedRecordWriteIsFatal) {
  struct Case {
    const char* what;
    const char* file;
    int flags;
    uint16_t w;
    int32_t gx, gy;
  } cases[] = {
      {"a full device, a small frame", "/dev/full", O_WRONLY, 9, 79, 24},
      {"a full device, gx 0: the line break alone", "/dev/full", O_WRONLY, 9, 0, 1},
      {"a full device, a frame larger than RowBuf", "/dev/full", O_WRONLY, 20000, 20001, 5},
      {"a descriptor open for reading only", "/dev/null", O_RDONLY, 9, 79, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (access(c.file, F_OK) != 0) GTEST_SKIP() << "SKIPPED: " << c.file << " is not available";
    Picture p(c.w, 1);
    auto v = Viewer(c.gx, c.gy);
    v->view.flag = 'c';
    v->CAPT = open(c.file, c.flags);
    ASSERT_GE(v->CAPT, 0);
    v->record = "\npic.gif";
    MemOut out;
    EXPECT_EQ(FatalMessage([&] { DrawFrame(*p.g, *v, out.f); }), "Unable to write to pictyrs.\n");
    EXPECT_EQ(out.Text(), "");
    EXPECT_EQ(v->CAPT, -1);
  }
}

TEST(RenderCapture, CaptureFileOnADeviceIsRefusedAtTheOpen) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "SKIPPED: /dev/full is not available here";
  gifwriter::File file;
  file.width = 6;
  file.height = 3;
  file.globalMap = gifwriter::GreyMap(4);
  gifwriter::Image image;
  image.width = 6;
  image.height = 3;
  for (int k = 0; k < 18; ++k) image.pixels.push_back(static_cast<uint8_t>(k % 4));
  file.images.push_back(image);

  const std::string dir = testsupport::MakeTempDir();
  ASSERT_TRUE(gifwriter::WriteFile(dir + "/pic.gif", gifwriter::Write(file)));
  std::filesystem::create_symlink("/dev/full", dir + "/pictyrs");
  const std::string tail = "\nAppending copy of screen to file pictyrs\nOpen error\n";
  const testsupport::RunResult runs[] = {
      testsupport::RunBinary({"pic.gif"}, "c\nq\n", dir),
      testsupport::RunInProcess({"pic.gif"}, "c\nq\n", dir),
  };
  for (const testsupport::RunResult& r : runs) {
    EXPECT_EQ(r.status, 1);
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
  }
  std::filesystem::remove_all(dir);
}

// A w by h picture file with a 4-entry grey map and a diagonal pattern of its indices.
std::vector<uint8_t> PatternGif(uint16_t w, uint16_t h) {
  gifwriter::File file;
  file.width = w;
  file.height = h;
  file.globalMap = gifwriter::GreyMap(4);
  gifwriter::Image image;
  image.width = w;
  image.height = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.pixels.push_back(static_cast<uint8_t>((x * 7 + y * 3) % 4));
  file.images.push_back(image);
  return gifwriter::Write(file);
}

// Under a file-size limit the record's write stops short: the program is not ended by
// the limit's signal but reports the failure, the capture file keeps the bytes it took,
// and the screen shows the part of the frame that the capture took, then the message.
TEST(RenderCapture, FileSizeLimitCutsTheRecordAndTheScreenAlike) {
  // 100 rows of 200 cells: a record of 8 + 20100 bytes.
  const std::vector<std::string> args = {"pic.gif", "200", "100"};
  const std::string header = "\npic.gif";
  const std::string good = testsupport::MakeTempDir();
  testsupport::WriteFileBytes(good + "/pic.gif", PatternGif(300, 150));
  const testsupport::RunResult ok = testsupport::RunBinary(args, "c", good);
  ASSERT_EQ(ok.status, 0);
  const std::string announce = "\nAppending copy of screen to file pictyrs\n";
  const size_t frameStart = ok.out.find(announce);
  ASSERT_NE(frameStart, std::string::npos);
  const std::string before = ok.out.substr(0, frameStart + announce.size());
  const std::string frame = ok.out.substr(before.size(), 100 * 201);
  const std::string record = testsupport::ReadFileBytes(good + "/pictyrs");
  ASSERT_TRUE(testsupport::SameText(record, header + frame));
  std::filesystem::remove_all(good);

  const size_t rooms[] = {0,
                          1,
                          header.size() - 1,
                          header.size(),
                          header.size() + 1,
                          header.size() + 201,
                          record.size() - 1};
  for (size_t room : rooms) {
    SCOPED_TRACE(room);
    const std::string dir = testsupport::MakeTempDir();
    testsupport::WriteFileBytes(dir + "/pic.gif", PatternGif(300, 150));
    testsupport::RunLimits limits;
    limits.fileBytes = room;
    const testsupport::RunResult r = testsupport::RunBinary(args, "c", dir, limits);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    const size_t shown = room > header.size() ? room - header.size() : 0;
    const std::string want = before + frame.substr(0, shown) + "Unable to write to pictyrs.\n";
    EXPECT_TRUE(testsupport::SameText(r.out, want));
    EXPECT_TRUE(testsupport::SameText(testsupport::ReadFileBytes(dir + "/pictyrs"),
                                      record.substr(0, room)));
    std::filesystem::remove_all(dir);
  }
  // With room for the whole record nothing fails.
  const std::string dir = testsupport::MakeTempDir();
  testsupport::WriteFileBytes(dir + "/pic.gif", PatternGif(300, 150));
  testsupport::RunLimits limits;
  limits.fileBytes = record.size();
  const testsupport::RunResult r = testsupport::RunBinary(args, "c", dir, limits);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(testsupport::SameText(r.out, ok.out));
  EXPECT_TRUE(testsupport::SameText(testsupport::ReadFileBytes(dir + "/pictyrs"), record));
  std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------------
// A literal renderer: 16-bit view state and working variables, a division per pixel,
// one write per character. DrawFrame must agree with it wherever its 16-bit
// arithmetic cannot overflow.

struct RefView {
  int16_t flag, f, adj, inverse, cc, top, bot, dx, dy, ix, iy;
};

// Colour index at image column c, row r; index 0 outside the store.
uint8_t RefIndex(const GifState& g, int16_t c, int16_t r) {
  const uint16_t col = static_cast<uint16_t>(c + g.idesc.id_Left);  // 16-bit sums
  const uint16_t row = static_cast<uint16_t>(r + g.idesc.id_Top);
  if (row >= g.gdesc.gd_Height || col > g.gdesc.gd_Width) return 0;
  return g.BitPlane[row][col];
}

void RefPut(char ch, const RefView& s, std::FILE* capt, std::FILE* out) {
  if (s.flag == 'c') {
    char Cbuf = ch;
    if (std::fwrite(&Cbuf, 1, 1, capt) != 1) throw FatalError("Unable to write to pictyrs.\n");
  }
  std::fputc(ch, out);
}

void RefDrawFrame(const GifState& g, int16_t gx, int16_t gy, RefView& s, std::FILE* capt,
                  std::FILE* out) {
  const char* ramp = s.inverse ? kInverseRamp : kRamp;
  int16_t y = s.iy;
  for (int16_t j = 0; j < gy; j++) {
    if (s.flag == 'c') {
      char Cbuf = '\n';
      if (std::fwrite(&Cbuf, 1, 1, capt) != 1) throw FatalError("Unable to write to pictyrs.\n");
    }
    if (!s.adj) std::fputc('\n', out);
    int16_t x = s.ix;
    for (int16_t i = 0; i < gx; i++) {
      if (s.f) {
        int16_t dcnt = 0;
        int32_t best = 0;
        for (int16_t jj = y; jj <= static_cast<int16_t>(y + s.dy - 1); jj++) {
          for (int16_t ii = x; ii <= static_cast<int16_t>(x + s.dx - 1); ii++) {
            const RGB colour = g.LocalColourTable[RefIndex(g, ii, jj)];
            const int32_t z =
                static_cast<uint16_t>(colour.rgb_Red + colour.rgb_Green + colour.rgb_Blue) / 3u;
            dcnt++;
            best = (best * static_cast<int32_t>(static_cast<int16_t>(dcnt - 1)) + z) / dcnt;
          }
        }
        if (best < s.bot) s.bot = static_cast<int16_t>(best);
        if (best > s.top) s.top = static_cast<int16_t>(best);
        if (s.top != s.bot)
          best = ((best - s.bot) << 8) / static_cast<int32_t>(static_cast<int16_t>(s.top - s.bot));
        if (best >= 256) best = 255;
        if (!s.adj) RefPut(ramp[(best << 4) / 256], s, capt, out);
      } else {
        const RGB colour = g.LocalColourTable[RefIndex(g, x, y)];
        int32_t z;
        switch (s.cc) {
          case 2: z = static_cast<uint16_t>(colour.rgb_Green + colour.rgb_Blue) / 2u; break;
          case 3: z = static_cast<uint16_t>(colour.rgb_Red + colour.rgb_Blue) / 2u; break;
          case 4: z = static_cast<uint16_t>(colour.rgb_Red + colour.rgb_Green) / 2u; break;
          default:
            z = static_cast<uint16_t>(colour.rgb_Red + colour.rgb_Green + colour.rgb_Blue) / 3u;
        }
        RefPut(ramp[(z << 4) / 256], s, capt, out);
      }
      x = static_cast<int16_t>(x + s.dx);
      if (static_cast<uint16_t>(x) > g.idesc.id_Width) break;
    }
    y = static_cast<int16_t>(y + s.dy);
    if (static_cast<uint16_t>(y) > g.idesc.id_Height) break;
  }
}

TEST(RenderReference, RandomFramesMatchTheLiteralRenderer) {
  std::mt19937 rng(20240604);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int frames = 0;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    // The image may stick out of the screen; the store holds a few colours or all 256.
    const uint16_t sw = static_cast<uint16_t>(pick(1, 24)), sh = static_cast<uint16_t>(pick(1, 24));
    Picture p(sw, sh, static_cast<uint16_t>(pick(0, 4)), static_cast<uint16_t>(pick(0, 4)),
              static_cast<uint16_t>(pick(1, 24)), static_cast<uint16_t>(pick(1, 24)));
    const int colours = pick(0, 1) ? 256 : pick(1, 4);
    // Components are often 0 or 255, so that all-black and all-white cells are common.
    auto component = [&] {
      const int kind = pick(0, 3);
      return static_cast<uint8_t>(kind == 0 ? 0 : kind == 1 ? 255 : pick(0, 255));
    };
    for (int k = 0; k < 256; ++k) {
      const uint8_t r = component(), gr = component(), b = component();
      p.Colour(static_cast<uint8_t>(k), r, gr, b);
    }
    for (int r = 0; r < sh; ++r)
      for (int c = 0; c <= sw; ++c) p.Store(c, r, static_cast<uint8_t>(pick(0, colours - 1)));

    // A few frames in a row on one picture, the range carried from frame to frame and
    // sometimes reset, as the viewer does.
    RefView ref{'v', 0, 0, 0, 1, 0, 256, 1, 1, 0, 0};
    auto v = Viewer(0, 0);
    const int n = pick(1, 4);
    for (int k = 0; k < n; ++k, ++frames) {
      SCOPED_TRACE(k);
      if (pick(0, 3) == 0) {
        ref.top = 0;
        ref.bot = 256;
      }
      const int16_t gx = static_cast<int16_t>(pick(-2, 90)),
                    gy = static_cast<int16_t>(pick(-2, 90));
      ref.f = static_cast<int16_t>(pick(0, 1));
      ref.flag = pick(0, 3) == 0 ? 'c' : 'v';
      ref.adj = static_cast<int16_t>(ref.f && ref.flag != 'c' && pick(0, 2) == 0);
      ref.inverse = static_cast<int16_t>(pick(0, 1));
      ref.cc = static_cast<int16_t>(pick(1, 4));
      ref.dx = static_cast<int16_t>(pick(1, 8));
      ref.dy = static_cast<int16_t>(pick(1, 16));
      ref.ix = static_cast<int16_t>(pick(0, p.g->idesc.id_Width + 20));
      ref.iy = static_cast<int16_t>(pick(0, p.g->idesc.id_Height + 20));

      v->gx = gx;
      v->gy = gy;
      v->view = ViewState{ref.flag, ref.f,  ref.adj, ref.inverse, ref.cc, ref.top,
                          ref.bot,  ref.dx, ref.dy,  ref.ix,      ref.iy};
      MemOut out, refOut, refCapt;
      CaptureFile capt;
      v->CAPT = capt.Descriptor();
      DrawFrame(*p.g, *v, out.f);
      RefDrawFrame(*p.g, gx, gy, ref, refCapt.f, refOut.f);
      EndCapture(*v);
      const std::string have = out.Text(), want = refOut.Text();
      ASSERT_TRUE(testsupport::SameText(have, want));
      ASSERT_TRUE(testsupport::SameText(capt.Text(), refCapt.Text()));
      ASSERT_EQ(v->view.top, ref.top);
      ASSERT_EQ(v->view.bot, ref.bot);
    }
  }
  EXPECT_GT(frames, 400);
}

// Frames of one character a pixel, large enough for the pair table, on one viewer: the
// table made for one frame's characters must not serve a frame with other characters
// (another ramp, mix or colour table).
TEST(RenderReference, PairTableFollowsTheFramesCharacters) {
  Picture p(256, 200);
  for (int k = 0; k < 256; ++k)
    p.Colour(static_cast<uint8_t>(k), static_cast<uint8_t>(k), static_cast<uint8_t>(255 - k),
             static_cast<uint8_t>(k * 37));
  for (int r = 0; r < 200; ++r)
    for (int c = 0; c < 256; ++c) p.Store(c, r, static_cast<uint8_t>(c + 3 * r));
  auto v = Viewer(257, 201);  // one column and one row past the image
  struct Step {
    int16_t inverse, cc;
    bool recolour;  // the colour table changes before the frame
  } steps[] = {{0, 1, false}, {0, 1, false}, {1, 1, false}, {1, 3, false},
               {0, 1, false}, {0, 1, true},  {0, 4, false}, {0, 4, true}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.inverse) + " " + std::to_string(step.cc) +
                 (step.recolour ? " recoloured" : ""));
    if (step.recolour)
      for (int k = 0; k < 256; k += 2) p.Colour(static_cast<uint8_t>(k), 255, 255, 255);
    v->view.inverse = step.inverse;
    v->view.cc = step.cc;
    RefView ref{'v', 0, 0, step.inverse, step.cc, 0, 256, 1, 1, 0, 0};
    MemOut refOut, refCapt;
    RefDrawFrame(*p.g, 257, 201, ref, refCapt.f, refOut.f);
    const std::string have = Draw(p, *v), want = refOut.Text();
    ASSERT_EQ(have.size(), 201u * 258u);
    EXPECT_TRUE(testsupport::SameText(have, want));
  }
}

// A frame of one character a pixel made both ways: rows of long runs of one colour and
// rows of noise, in bands, so that the choice between them changes within the frame;
// rows whose length is no multiple of 8 or 64.
TEST(RenderReference, RunsAndNoiseInOneCharacterAPixelFrames) {
  for (uint16_t w : {300, 517, 4099}) {
    SCOPED_TRACE(w);
    Picture p(w, 200);
    for (int k = 0; k < 256; ++k)
      p.Colour(static_cast<uint8_t>(k), static_cast<uint8_t>(k), static_cast<uint8_t>(k * 5),
               static_cast<uint8_t>(k * 11));
    for (int r = 0; r < 200; ++r)
      for (int c = 0; c < w; ++c) {
        const bool runs = (r / 40) % 2 == 0;
        const int index = runs ? c / 37 + r / 5 : (c * 131 + r * 71) ^ (c >> 2);
        p.Store(c, r, static_cast<uint8_t>(index));
      }
    auto v = Viewer(w, 200);
    RefView ref{'v', 0, 0, 0, 1, 0, 256, 1, 1, 0, 0};
    MemOut refOut, refCapt;
    RefDrawFrame(*p.g, static_cast<int16_t>(w), 200, ref, refCapt.f, refOut.f);
    EXPECT_TRUE(testsupport::SameText(Draw(p, *v), refOut.Text()));
  }
}

}  // namespace
