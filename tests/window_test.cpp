// Files larger than the byte window, through the built binary: an image descriptor and
// a data sub-block at every position around the first window's end (where the window
// is refilled), each file's max-mode output compared byte for byte with the viewer
// model's.
#include "gif/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/runbinary.h"
#include "tests/viewer_model.h"

namespace {

using Bytes = std::vector<uint8_t>;
using viewermodel::Expect;
using viewermodel::Pic;

constexpr size_t kWindowEnd = kWindowSize;  // the first byte the first read does not take
// The first image's data start after the header, the map of 256, its descriptor and its
// minimum code size byte.
constexpr size_t kDataStart = 13 + 768 + 10 + 1;

// Sub-block sizes that move every later sub-block: `ones` blocks of 1 byte, one of 2 when
// `two`, then blocks of 255.
std::vector<int> Shifted(size_t ones, bool two) {
  std::vector<int> sizes(ones, 1);
  if (two) sizes.push_back(2);
  sizes.push_back(255);
  return sizes;
}

// The offsets of the count bytes of an image's sub-blocks, from `at` (its first count
// byte) to the terminator, which is the last.
std::vector<size_t> CountBytes(const Bytes& file, size_t at) {
  std::vector<size_t> counts;
  for (;;) {
    counts.push_back(at);
    if (at >= file.size() || file[at] == 0) return counts;
    at += 1 + file[at];
  }
}

gifwriter::File NoiseFile(const Pic& p, const std::vector<int>& sizes) {
  gifwriter::File f = gifwriter::OneImage(p.width, p.height, p.map,
                                          gifwriter::Picture(0, 0, p.width, p.height, p.idx));
  f.images[0].subBlockSizes = sizes;
  return f;
}

std::string MaxMode(const Bytes& file) {
  const testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir.path + "/pic.gif", file);
  const testsupport::RunResult r = testsupport::RunBinary({"pic.gif", "M"}, "", dir.path);
  EXPECT_EQ(r.status, 0);
  return r.out;
}

std::string Frame(const Pic& p) {
  Expect e(p);
  e.gx = p.width;
  e.gy = p.height;
  return e.Frame(viewermodel::Fuzzy(1, 1, 0, 0));
}

// A 640 by 480 noise picture (about 400 KB) whose sub-blocks of 255 have their count byte
// at each offset around the window's end: the last whole sub-block in the window, the
// one that lacks its last data byte, its last two, a count byte that ends the window and
// one that starts the next.
TEST(WindowEnd, SubBlocksAroundTheRefill) {
  const Pic p = viewermodel::MakePic(640, 480);
  Expect e(p);
  e.gx = p.width;
  e.gy = p.height;
  e.Draw(viewermodel::Fuzzy(1, 1, 0, 0));
  e.End();
  for (const size_t count :
       {kWindowEnd - 256, kWindowEnd - 255, kWindowEnd - 254, kWindowEnd - 1, kWindowEnd}) {
    SCOPED_TRACE("a count byte of 255 at " + std::to_string(count));
    // Count bytes stand at kDataStart + 2 ones + 3 two + 256 j.
    const bool two = (count - kDataStart) % 2 == 1;
    const size_t rest = count - kDataStart - (two ? 3 : 0);
    const Bytes file = gifwriter::Write(NoiseFile(p, Shifted(rest % 256 / 2, two)));
    const std::vector<size_t> counts = CountBytes(file, kDataStart);
    ASSERT_NE(std::find(counts.begin(), counts.end(), count), counts.end());
    ASSERT_EQ(file[count], 255);
    EXPECT_TRUE(testsupport::SameText(MaxMode(file), e.out));
  }
}

// A second image whose descriptor (the 9 bytes after its 0x2C) has from none to all of
// its bytes in the first window, after a noise picture that fills the window nearly.
TEST(WindowEnd, ImageDescriptorAcrossTheRefill) {
  // The first image a little lower than the window holds (about 800 bytes a row).
  Pic first = viewermodel::MakePic(640, 320);
  size_t data = 0;  // its data bytes, without the count bytes
  for (;; first = viewermodel::MakePic(640, static_cast<uint16_t>(first.height - 1))) {
    const Bytes file = gifwriter::Write(NoiseFile(first, {255}));
    const std::vector<size_t> counts = CountBytes(file, kDataStart);
    if (counts.back() + 1 < kWindowEnd - 10) {
      data = counts.back() - kDataStart - (counts.size() - 1);
      break;
    }
  }
  Pic second = viewermodel::MakePic(64, 48, 10, 20, 640, first.height, 9);
  second.map = first.map;
  const std::string tail =
      "Image #2 encountered.\nXpos from 10 to 73, Ypos from 20 to 67, not "
      "interlaced.\n" +
      Frame(second) + viewermodel::kEnd;
  for (size_t inFirst = 0; inFirst <= 9; ++inFirst) {
    SCOPED_TRACE(std::to_string(inFirst) + " bytes of the descriptor in the first window");
    const size_t introducer = kWindowEnd - 1 - inFirst;
    // The sub-blocks of 1 byte before the rest move the introducer by one byte each, or
    // by none where they save a count byte of the rest: the first count that places it.
    size_t ones = 0;
    const auto end = [&](size_t n) {  // the introducer's offset with n blocks of 1
      return kDataStart + n + n + (data - n + 254) / 255 + (data - n) + 1;
    };
    while (end(ones) < introducer) ++ones;
    ASSERT_EQ(end(ones), introducer);
    gifwriter::File f = NoiseFile(first, Shifted(ones, false));
    f.images.push_back(gifwriter::Picture(10, 20, 64, 48, second.idx));
    const Bytes file = gifwriter::Write(f);
    ASSERT_EQ(file[introducer], 0x2C);
    const std::string out = MaxMode(file);
    EXPECT_TRUE(testsupport::SameText(
        out.size() >= tail.size() ? out.substr(out.size() - tail.size()) : out, tail));
  }
}

}  // namespace
