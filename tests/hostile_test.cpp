// Hostile files through the built binary: every row of the table gives its exact
// output tail and exit status, and the sanitizer build runs the same rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "gif/gif.h"
#include "tests/hostile/cases.h"
#include "tests/support/decode.h"
#include "tests/support/runbinary.h"
#include "viewer/viewer.h"

namespace {

void RunCases(void (*add)(std::vector<hostile::Case>&)) {
  std::vector<hostile::Case> cases;
  add(cases);
  const testsupport::TempDir temp;
  const std::string& dir = temp.path;
  for (const hostile::Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = c.what + ".gif";
    testsupport::WriteFileBytes(dir + "/" + name, c.bytes);
    std::vector<std::string> args = {name};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const testsupport::RunResult r = c.inProcess ? testsupport::RunInProcess(args, c.input, dir)
                                                 : testsupport::RunBinary(args, c.input, dir);
    EXPECT_EQ(r.status, c.status);
    if (c.whole) {
      EXPECT_TRUE(testsupport::SameText(r.out, c.tail));
    } else {
      const std::string have =
          r.out.size() >= c.tail.size() ? r.out.substr(r.out.size() - c.tail.size()) : r.out;
      EXPECT_EQ(have, c.tail);
    }
  }
}

TEST(Hostile, CutsAtEveryStructuralPoint) { RunCases(hostile::AddCuts); }
TEST(Hostile, OtherSignatures) { RunCases(hostile::AddSignatures); }
TEST(Hostile, ZeroSizes) { RunCases(hostile::AddZeroSizes); }
TEST(Hostile, ImagesAtAndPastTheEdges) { RunCases(hostile::AddEdges); }
TEST(Hostile, InterlacedHeights) { RunCases(hostile::AddInterlaced); }
TEST(Hostile, HugeDeclaredScreen) { RunCases(hostile::AddHugeScreens); }
TEST(Hostile, MinimumCodeSizes) { RunCases(hostile::AddCodeSizes); }
TEST(Hostile, CorruptCodes) { RunCases(hostile::AddCodes); }
TEST(Hostile, SubBlocksAndBlocks) { RunCases(hostile::AddBlocks); }
TEST(Hostile, PansPastTheViewOriginRange) { RunCases(hostile::AddFarPans); }

// The origin after the pans of those rows, in any build. With an output size of -32768
// a pan steps away from 0: the first by a sixth of 8 (or 16) cells of -32768, before
// the limit lowers the cell to 1 pixel, then by 5461 each; the origin stops at the
// last step that stays within the 32-bit range.
TEST(Hostile, FarPansStopTheOriginAtTheEndOfItsRange) {
  struct Far {
    char cmd;
    int32_t gx, gy;
    int32_t first;  // the first step
  };
  for (const Far c : {Far{'l', -32768, 3, 8 * 32768 / 6}, Far{'u', 3, -32768, 16 * 32768 / 6}}) {
    const int32_t last = c.first + (INT32_MAX - c.first) / 5461 * 5461;
    SCOPED_TRACE(std::string(1, c.cmd));
    auto g = std::make_unique<GifState>();
    g->gdesc.gd_Width = 4;
    g->gdesc.gd_Height = 2;
    g->idesc = ImageDesc{0, 0, 4, 2, 0};
    AllocateStore(*g);
    auto v = std::make_unique<TextViewer>();
    v->gx = c.gx;
    v->gy = c.gy;
    const testsupport::MemIn in(testsupport::Bytes(393300, static_cast<uint8_t>(c.cmd)));
    std::FILE* out = std::fopen("/dev/null", "w");
    ASSERT_NE(out, nullptr);
    show(*g, *v, "pic.gif", in.f, out);
    std::fclose(out);
    FreeStore(*g);
    EXPECT_EQ(c.cmd == 'l' ? v->view.ix : v->view.iy, last);
    EXPECT_EQ(c.cmd == 'l' ? v->view.iy : v->view.ix, 0);
  }
}

}  // namespace
