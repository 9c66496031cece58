// Regression tests for faults found in a line-by-line reading of the core sources.
// Each test is named after the fault it pins and runs the real binary (or the real
// decoder and renderer) on real GIF byte streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/gifwriter.h"
#include "tests/support/runbinary.h"

namespace {

using testsupport::RunBinary;
using testsupport::RunResult;

const std::string kCaptureFailed = "Unable to write to pictyrs.\n";

// A w by h picture with a 4-entry grey map and a diagonal pattern of its indices.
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

// How many single-byte writes a fresh stream on /dev/full accepts before one fails:
// the size of the buffer that stdio gives such a stream.
size_t BytesAFullDeviceTakes() {
  std::FILE* f = std::fopen("/dev/full", "a");
  if (f == nullptr) return 0;
  size_t n = 0;
  const char c = 'x';
  while (n < (1u << 20) && std::fwrite(&c, 1, 1, f) == 1) ++n;
  std::fclose(f);
  return n;
}

// Every character of a captured frame goes to the capture file first and to the
// screen only once the capture has taken it. So when the capture fails in mid-row,
// the screen still shows every character that the capture took, the part of the
// row before the failing byte included, and then the message.
TEST(ReviewCapture, ScreenKeepsThePartOfTheRowThatTheCaptureTook) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "SKIPPED: /dev/full is not available here";
  const size_t taken = BytesAFullDeviceTakes();
  // 100 rows of 200 cells, 20100 bytes: the capture fails inside the frame.
  const std::vector<std::string> args = {"pic.gif", "200", "100"};
  const std::string name = "pic.gif";
  ASSERT_GT(taken, 1 + name.size());
  ASSERT_LT(taken, 100u * 201u);

  const std::string good = testsupport::MakeTempDir();
  const std::string full = testsupport::MakeTempDir();
  for (const std::string& dir : {good, full})
    testsupport::WriteFileBytes(dir + "/pic.gif", PatternGif(300, 150));
  std::filesystem::create_symlink("/dev/full", full + "/pictyrs");

  const RunResult ok = RunBinary(args, "c", good);
  ASSERT_EQ(ok.status, 0);
  const std::string announce = "\nAppending copy of screen to file pictyrs\n";
  const size_t frameStart = ok.out.find(announce);
  ASSERT_NE(frameStart, std::string::npos);
  const std::string before = ok.out.substr(0, frameStart + announce.size());
  const std::string frame = ok.out.substr(before.size());

  // The capture record's header (a line break and the name) took the first bytes.
  const std::string want = before + frame.substr(0, taken - 1 - name.size()) + kCaptureFailed;
  const RunResult r = RunBinary(args, "c", full);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.size(), want.size());
  EXPECT_TRUE(r.out == want) << "the last bytes: have ..."
                             << r.out.substr(r.out.size() > 60 ? r.out.size() - 60 : 0);
  std::filesystem::remove_all(good);
  std::filesystem::remove_all(full);
}

}  // namespace
