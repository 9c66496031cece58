// Hostile files through the built binary: every row of the table gives its exact
// output tail and exit status, and the sanitizer build runs the same rows.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/hostile/cases.h"
#include "tests/support/runbinary.h"

namespace {

void RunCases(void (*add)(std::vector<hostile::Case>&)) {
  std::vector<hostile::Case> cases;
  add(cases);
  const std::string dir = testsupport::MakeTempDir();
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
      EXPECT_EQ(r.out, c.tail);
    } else {
      const std::string have =
          r.out.size() >= c.tail.size() ? r.out.substr(r.out.size() - c.tail.size()) : r.out;
      EXPECT_EQ(have, c.tail);
    }
  }
  std::filesystem::remove_all(dir);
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

}  // namespace
