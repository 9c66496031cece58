// The built pictyr binary end to end: command line, stream header, block introducers,
// image messages and exit status, compared byte for byte; the picture store's memory
// use on huge declared screens; and the runner that stops a child which runs away.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/runbinary.h"
#include "writer/gifwriter.h"

#if defined(__SANITIZE_ADDRESS__)
#define PICTYR_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PICTYR_TEST_ASAN 1
#endif
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using gifwriter::Colour;

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Cut(Bytes a, size_t n) {
  a.resize(n);
  return a;
}
Bytes Tail(const Bytes& a, size_t from) { return Bytes(a.begin() + from, a.end()); }

// A 4 by 3 screen with a global map of four greys whose characters are ".", "I", "W"
// and "+", and one image over the whole screen.
gifwriter::File Small(bool interlaced = false) {
  gifwriter::Image im = gifwriter::Picture(0, 0, 4, 3,
                                           {0, 1, 2, 3,    //  .IW+
                                            3, 2, 1, 0,    //  +WI.
                                            0, 0, 2, 2});  //  ..WW
  im.interlaced = interlaced;
  return gifwriter::OneImage(4, 3, {{0, 0, 0}, {128, 128, 128}, {255, 255, 255}, {80, 80, 80}}, im);
}

// An 80 by 2 screen, black and white, with an image of one row: white every tenth
// column. Its frames show how many cells a row gets.
gifwriter::File Wide() {
  std::vector<uint8_t> row;
  for (int x = 0; x < 80; ++x) row.push_back(x % 10 == 0 ? 1 : 0);
  return gifwriter::OneImage(80, 2, {{0, 0, 0}, {255, 255, 255}},
                             gifwriter::Picture(0, 0, 80, 1, row));
}

// Two images: the first with a local map of 16 greys whose entry i prints as the ramp's
// character i; the second, smaller one with a local map of 4 whites, coded with 4-bit
// roots so that it can use indices 5, 9 and 15, which only the first map filled.
gifwriter::File TwoMaps() {
  gifwriter::File f;
  f.width = 4;
  f.height = 3;
  gifwriter::Image a;
  a.width = 4;
  a.height = 3;
  for (int i = 0; i < 16; ++i) {
    const uint8_t v = static_cast<uint8_t>(i * 17);
    a.localMap.push_back({v, v, v});
  }
  a.pixels = std::vector<uint8_t>(12, 3);
  gifwriter::Image b;
  b.left = 1;
  b.top = 1;
  b.width = 2;
  b.height = 2;
  b.localMap = std::vector<Colour>(4, Colour{255, 255, 255});
  b.minCodeSize = 4;
  b.pixels = {0, 5, 9, 15};  // W from the new map; "+", "Y", "W" from the first map
  f.images = {a, b};
  return f;
}

// A 32767 by 1 picture, black but for its last pixel.
gifwriter::File Wide32767() {
  std::vector<uint8_t> row(32767, 0);
  row.back() = 1;
  return gifwriter::OneImage(32767, 1, {{0, 0, 0}, {255, 255, 255}},
                             gifwriter::Picture(0, 0, 32767, 1, row));
}

// A 2 by 1 screen, black and white, with a white image of 4 by 1 at its left edge:
// columns 2 and 3 lie past the screen.
const Bytes kWiderThanScreen = {'G', 'I', 'F', '8', '7',  'a',  2,    0,    1,    0, 0x80, 0,
                                0,   0,   0,   0,   0xff, 0xff, 0xff, 0x2c, 0,    0, 0,    0,
                                4,   0,   1,   0,   0,    2,    2,    0x8c, 0x53, 0, 0x3b};

gifwriter::File NoTrailer(gifwriter::File f) {
  f.trailer = false;
  return f;
}

// Small()'s screen with one image of the given rectangle and no pixels to speak of,
// and no trailer: only its placement line matters.
gifwriter::File Placed(uint16_t left, uint16_t top, uint16_t width, uint16_t height) {
  gifwriter::File f = NoTrailer(Small());
  gifwriter::Image& im = f.images[0];
  im.left = left;
  im.top = top;
  im.width = width;
  im.height = height;
  im.pixels.assign(size_t{width} * height, 1);
  return f;
}

// The screen descriptor of Small() after its signature, then its global map.
const Bytes kSmallScreen = {4, 0, 3, 0, 0x81, 0, 0};
const Bytes kSmallMap = {0, 0, 0, 128, 128, 128, 255, 255, 255, 80, 80, 80};
const Bytes kGIF87a = {'G', 'I', 'F', '8', '7', 'a'};
const Bytes kSmallHead = Cat(Cat(kGIF87a, kSmallScreen), kSmallMap);
// Image descriptor of Small(): left 0, top 0, width 4, height 3, id_Info.
Bytes SmallImageDesc(uint8_t info) { return {0x2C, 0, 0, 0, 0, 4, 0, 3, 0, info}; }

const char kUsage[] =
    "pictyr(2.0) use: pictyr name.gif <M> <output width> <output height>\n"
    "                 M shows to stdout with maximum dimensions\n"
    "                 M invalid with <output width> <output height>\n"
    "                 M Example:  pictyr it.gif M >bigpic\n";
const char kPrompt[] = "\nPictyr20 (vi)ew (fF)ocus (zZ)oom (c)opy (l,r,u,d)=PAN (q)uit (h)elp: ";
const char kEnd[] = "End of GIF session\n";
const std::string kSmallHeader =
    "Pictyr Ver 2.0\n"
    "Signature = \"GIF87a\", Width = 4, Height = 3\n"
    "Global colour map contains 4 entries.\n";
const std::string kSmallImage =
    "Image #1 encountered.\n"
    "Xpos from 0 to 3, Ypos from 0 to 2, not interlaced.\n";
const std::string kSmallMax = "\n.IW+\n+WI.\n..WW";  // the max-mode frame of Small()
const std::string kWideHead =
    "Pictyr Ver 2.0\n"
    "Signature = \"GIF87a\", Width = 80, Height = 2\n"
    "Global colour map contains 2 entries.\n"
    "Image #1 encountered.\n"
    "Xpos from 0 to 79, Ypos from 0 to 0, not interlaced.\n";
// Rows of Wide() at one pixel a cell: 80 cells, and 81 when a cell may sit on column 80
// (one past the image: the store's column gd_Width, never written, so index 0).
const std::string kWide80 =
    "W.........W.........W.........W.........W.........W.........W.........W.........";
const std::string kWide81 = kWide80 + ".";
const std::string kDots80(80, '.');  // row 1 of the store, below the image

using testsupport::TempDir;

struct Case {
  const char* what;
  std::vector<std::string> args;  // in.gif is the case's file, written in its directory
  Bytes file;
  std::string input;
  std::string want;
  int status;
};

TEST(Driver, EndToEnd) {
  const Bytes small = gifwriter::Write(Small());
  const Bytes wide = gifwriter::Write(Wide());
  const std::string smallRun = kSmallHeader + kSmallImage;

  // clang-format off
  const std::vector<Case> cases = {
      // Command line.
      {"program name alone", {}, small, "", kUsage, 1},
      {"file missing", {"missing.gif"}, small, "", "Open error\n", 1},
      {"file missing, width 0 too", {"missing.gif", "0", "0"}, small, "", "Open error\n", 1},
      {"file missing, lower-case m", {"missing.gif", "m"}, small, "", "Open error\n", 1},
      {"M: max mode", {"in.gif", "M"}, small, "", smallRun + kSmallMax + kEnd, 0},
      {"Max: only the first character counts", {"in.gif", "Max"}, small, "",
       smallRun + kSmallMax + kEnd, 0},
      {"M80", {"in.gif", "M80"}, small, "", smallRun + kSmallMax + kEnd, 0},
      {"M ignores sizes, even 0", {"in.gif", "M", "0", "0"}, small, "",
       smallRun + kSmallMax + kEnd, 0},
      {"lower-case m is a width of 0", {"in.gif", "m"}, small, "",
       "3rd parameter not numeric, (width)\n", 1},
      {"width 0", {"in.gif", "0", "24"}, small, "", "3rd parameter not numeric, (width)\n", 1},
      {"width not numeric", {"in.gif", "x80", "24"}, small, "",
       "3rd parameter not numeric, (width)\n", 1},
      {"width checked before the height", {"in.gif", "0", "0"}, small, "",
       "3rd parameter not numeric, (width)\n", 1},
      {"height 0", {"in.gif", "80", "0"}, small, "", "4th parameter not numeric, (height)\n", 1},
      {"height missing", {"in.gif", "80"}, small, "", "4th parameter not numeric, (height)\n", 1},
      // Sizes are decimal: no hexadecimal, no octal.
      {"width 0x10 is 0", {"in.gif", "0x10", "5"}, small, "", "3rd parameter not numeric, (width)\n", 1},
      {"height 0x10 is 0", {"in.gif", "80", "0x10"}, small, "", "4th parameter not numeric, (height)\n",
       1},
      {"width 010 is 10: cells of 8 pixels", {"in.gif", "010", "1"}, wide, "v",
       kWideHead + kPrompt + "\nW....W...." + kPrompt + kEnd, 0},
      {"width 80x is 80", {"in.gif", "80x", "24"}, wide, "v",
       kWideHead + kPrompt + "\n" + kWide80 + "\n" + kDots80 + kPrompt + kEnd, 0},
      {"width \" 80\" is 80", {"in.gif", " 80", "24"}, wide, "v",
       kWideHead + kPrompt + "\n" + kWide80 + "\n" + kDots80 + kPrompt + kEnd, 0},
      {"no size: 79 cells", {"in.gif"}, wide, "v",
       kWideHead + kPrompt + "\n" + kWide80.substr(0, 79) + "\n" + kDots80.substr(0, 79) +
           kPrompt + kEnd,
       0},
      // 65536 would wrap to 0 in 16 bits and be refused; it saturates at 32767, so a row
      // gets every cell up to column 80.
      {"width 65536 saturates", {"in.gif", "65536", "1"}, wide, "v",
       kWideHead + kPrompt + "\n" + kWide81 + kPrompt + kEnd, 0},
      {"width 40000 saturates at 32767: every column of a 32767-wide picture",
       {"in.gif", "40000", "1"}, gifwriter::Write(Wide32767()), "v",
       "Pictyr Ver 2.0\nSignature = \"GIF87a\", Width = 32767, Height = 1\n"
       "Global colour map contains 2 entries.\nImage #1 encountered.\n"
       "Xpos from 0 to 32766, Ypos from 0 to 0, not interlaced.\n" +
           std::string(kPrompt) + "\n" + std::string(32766, '.') + "W" + kPrompt + kEnd,
       0},
      {"huge width saturates", {"in.gif", "99999999999999999999999", "1"}, wide, "v",
       kWideHead + kPrompt + "\n" + kWide81 + kPrompt + kEnd, 0},
      {"huge negative width saturates", {"in.gif", "-99999999999999999999999", "1"}, wide,
       "v", kWideHead + kPrompt + "\n" + kPrompt + kEnd, 0},

      // Signature and screen descriptor.
      {"GIF89a", {"in.gif"}, Cat({'G', 'I', 'F', '8', '9', 'a'}, Cut(small, 6)), "",
       "Not an 87a GIF file...\n", 1},
      {"GIF87A", {"in.gif"}, Cat({'G', 'I', 'F', '8', '7', 'A'}, Cut(small, 6)), "",
       "Not an 87a GIF file...\n", 1},
      {"5 bytes", {"in.gif"}, Cut(small, 5), "", "Not an 87a GIF file...\n", 1},
      {"empty file", {"in.gif"}, {}, "", "Not an 87a GIF file...\n", 1},
      {"screen descriptor cut", {"in.gif"}, Cut(small, 12), "",
       "Error reading screen descriptor\n", 1},
      {"signature only", {"in.gif"}, Cut(small, 6), "", "Error reading screen descriptor\n", 1},

      // Global colour map.
      {"global map cut in its last entry", {"in.gif"}, Cut(kSmallHead, 6 + 7 + 11), "",
       kSmallHeader + "Error reading global colour\n", 1},
      {"global map cut before it starts", {"in.gif"}, Cut(kSmallHead, 6 + 7), "",
       kSmallHeader + "Error reading global colour\n", 1},
      // No map, size field 1: a ramp of 4 greys, 0 to 3 (not spread over 0 to 255), so
      // every pixel is dark.
      {"no global map: grey ramp 0 to 3", {"in.gif", "M"},
       Cat(Cat(kGIF87a, {4, 0, 3, 0, 0x01, 0, 0}), Tail(small, kSmallHead.size())), "",
       "Pictyr Ver 2.0\nSignature = \"GIF87a\", Width = 4, Height = 3\n"
       "No global colour map supplied, using internal.\n" +
           kSmallImage + "\n....\n....\n...." + kEnd,
       0},

      // Block introducers.
      {"end of file after the header", {"in.gif"}, kSmallHead, "", kSmallHeader + kEnd, 0},
      {"extension first", {"in.gif"},
       Cat(Cat(kSmallHead, {'!'}), Tail(small, kSmallHead.size())), "", kSmallHeader + kEnd, 0},
      {"stray 0x00", {"in.gif"}, Cat(kSmallHead, {0x00, 0x3B}), "",
       kSmallHeader + "Unknown directive encountered.\n" + kEnd, 0},
      {"trailer, standard input empty", {"in.gif"}, small, "", smallRun + kPrompt + kEnd, 0},
      {"image, then end of file", {"in.gif", "M"}, gifwriter::Write(NoTrailer(Small())), "",
       smallRun + kEnd, 0},
      {"image, then extension", {"in.gif", "M"}, Cat(Cut(small, small.size() - 1), {'!', ';'}),
       "", smallRun + kEnd, 0},
      {"end of file right after the image data", {"in.gif", "M"}, Cut(small, small.size() - 2),
       "", smallRun + kEnd, 0},
      // Without its terminator the trailer is taken as the byte after the data.
      {"unaligned packet", {"in.gif", "M"}, Cat(Cut(small, small.size() - 2), {0x3B}), "",
       smallRun + "Warning:  Unaligned packet.\n" + kEnd, 0},

      // Image descriptor and local maps.
      {"interlaced", {"in.gif", "M"}, gifwriter::Write(Small(true)), "",
       kSmallHeader + "Image #1 encountered.\nXpos from 0 to 3, Ypos from 0 to 2, interlaced.\n" +
           kSmallMax + kEnd,
       0},
      {"width and height 0: last column and row -1", {"in.gif"},
       gifwriter::Write(Placed(0, 0, 0, 0)), "",
       kSmallHeader + "Image #1 encountered.\n" +
           "Xpos from 0 to -1, Ypos from 0 to -1, not interlaced.\n" + kEnd,
       0},
      // 16-bit sums that wrap, printed as signed numbers; the image lies off the store.
      {"placement line in signed 16 bits", {"in.gif"},
       gifwriter::Write(Placed(65535, 40000, 2, 1)), "",
       kSmallHeader + "Image #1 encountered.\n" +
           "Xpos from -1 to 0, Ypos from -25536 to -25536, not interlaced.\n" + kEnd,
       0},
      {"image descriptor cut", {"in.gif"},
       Cut(Cat(kSmallHead, SmallImageDesc(0)), kSmallHead.size() + 8), "",
       kSmallHeader + "Image #1 encountered.\nError reading image descriptor.\n", 1},
      {"local map cut", {"in.gif"},
       Cat(Cat(kSmallHead, SmallImageDesc(0x81)), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), "",
       kSmallHeader + kSmallImage + "Local colour map contains 4 entries.\n"
           "......Error reading local colour\n",
       1},
      {"two images, smaller local map over a larger one", {"in.gif", "M"},
       gifwriter::Write(TwoMaps()), "",
       "Pictyr Ver 2.0\nSignature = \"GIF87a\", Width = 4, Height = 3\n"
       "No global colour map supplied, using internal.\n"
       "Image #1 encountered.\n"
       "Xpos from 0 to 3, Ypos from 0 to 2, not interlaced.\n"
       "Local colour map contains 16 entries.\n"
       "Image #2 encountered.\n"
       "Xpos from 1 to 2, Ypos from 1 to 2, not interlaced.\n"
       "Local colour map contains 4 entries.\n"
       "\nW+\nYW" +
           std::string(kEnd),
       0},

      // The viewer at the store's edge: a 4 by 1 image on a 2 by 1 screen, focus cells
      // of one pixel over store columns 0 to 3, where 3 lies outside the store.
      {"focus cells past the store's right edge read row 0 of the store", {"in.gif", "4", "1"},
       kWiderThanScreen, "f",
       "Pictyr Ver 2.0\nSignature = \"GIF87a\", Width = 2, Height = 1\n"
       "Global colour map contains 2 entries.\nImage #1 encountered.\n"
       "Xpos from 0 to 3, Ypos from 0 to 0, not interlaced.\n" +
           std::string(kPrompt) + "Adjusting focus...\nWWW." + kPrompt + kEnd,
       0},
  };
  // clang-format on

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    testsupport::WriteFileBytes(dir.path + "/in.gif", c.file);
    const testsupport::RunResult r = testsupport::RunBinary(c.args, c.input, dir.path);
    EXPECT_TRUE(testsupport::SameText(r.out, c.want));
    EXPECT_EQ(r.status, c.status);
  }
}

// A file declaring a screen of w by h (no global map) with one image of the given
// rectangle, every pixel 3, and no trailer.
Bytes OneImageScreen(uint16_t w, uint16_t h, uint16_t left, uint16_t top, uint16_t width,
                     uint16_t height) {
  gifwriter::File f = gifwriter::OneImage(
      w, h, {}, gifwriter::Picture(left, top, width, height, Bytes(size_t{width} * height, 3)));
  f.globalSizeField = 1;
  f.trailer = false;
  return gifwriter::Write(f);
}

// A 65535 by 65535 screen with one 4 by 4 image at its bottom-right corner, partly off
// the store.
Bytes HugeScreen() { return OneImageScreen(65535, 65535, 65532, 65532, 4, 4); }

const std::string kHugeHeader =
    "Pictyr Ver 2.0\n"
    "Signature = \"GIF87a\", Width = 65535, Height = 65535\n"
    "No global colour map supplied, using internal.\n";

// The store is committed only where pixels are written: a few small pages per image
// row and the row table, not the whole declared screen, even where huge pages would
// make the first touch of a picture that fills its store cheaper. Each limit is the
// peak of a run on a 4 by 3 screen, plus the small pages the image's rows can touch,
// the row table and 2 MiB.
TEST(Driver, HugeScreenKeepsResidentSizeSmall) {
#ifdef PICTYR_TEST_ASAN
  GTEST_SKIP() << "SKIPPED: AddressSanitizer makes the shadow of the whole store resident";
#endif
  const TempDir tiny;
  testsupport::WriteFileBytes(tiny.path + "/in.gif", gifwriter::Write(NoTrailer(Small())));
  const testsupport::RunResult base = testsupport::RunBinary({"in.gif"}, "", tiny.path);
  ASSERT_EQ(base.status, 0) << base.out;
  const long page = sysconf(_SC_PAGESIZE);

  struct Sparse {
    const char* what;
    uint16_t w, h, left, top, width, height;
    const char* placement;
  };
  // clang-format off
  const Sparse cases[] = {
      {"4 by 4 at the corner of 65535 by 65535", 65535, 65535, 65532, 65532, 4, 4,
       "Xpos from -4 to -1, Ypos from -4 to -1, not interlaced.\n"},
      // 187 MiB of store, one pixel in each of its rows: 14,000 small pages.
      {"1 by 14000 on 14000 by 14000", 14000, 14000, 0, 0, 1, 14000,
       "Xpos from 0 to 0, Ypos from 0 to 13999, not interlaced.\n"},
      {"1 by 2000 on 65535 by 65535", 65535, 65535, 0, 0, 1, 2000,
       "Xpos from 0 to 0, Ypos from 0 to 1999, not interlaced.\n"},
  };
  // clang-format on
  for (const Sparse& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    testsupport::WriteFileBytes(dir.path + "/in.gif",
                                OneImageScreen(c.w, c.h, c.left, c.top, c.width, c.height));
    const testsupport::RunResult m = testsupport::RunBinary({"in.gif"}, "", dir.path);
    EXPECT_EQ(m.out, "Pictyr Ver 2.0\nSignature = \"GIF87a\", Width = " + std::to_string(c.w) +
                         ", Height = " + std::to_string(c.h) +
                         "\nNo global colour map supplied, using internal.\n"
                         "Image #1 encountered.\n" +
                         c.placement + kEnd);
    EXPECT_EQ(m.status, 0);
    // A run of `width` bytes lies in at most this many small pages.
    const long pagesPerRow = (c.width - 1 + page - 1) / page + 1;
    const long written = long{c.height} * pagesPerRow * page / 1024;
    const long rowTable = long{c.h} * static_cast<long>(sizeof(uint8_t*)) / 1024;
    EXPECT_LE(m.maxRssKiB, base.maxRssKiB + written + rowTable + 2048)
        << "peak resident size in KiB; " << base.maxRssKiB << " on a 4 by 3 screen, " << written
        << " of pages written";
  }
}

// Under a 512 MiB address-space limit the 4 GiB store cannot be had: the header is
// printed, then the allocation fails.
TEST(Driver, StoreRefusedUnderAddressLimit) {
#ifdef PICTYR_TEST_ASAN
  GTEST_SKIP() << "SKIPPED: AddressSanitizer reserves more address space than the limit allows";
#endif
  const TempDir dir;
  testsupport::WriteFileBytes(dir.path + "/in.gif", HugeScreen());
  const testsupport::RunResult r =
      testsupport::RunBinary({"in.gif"}, "", dir.path, 512ull * 1024 * 1024);
  EXPECT_EQ(r.out, kHugeHeader + "Not enough memory\n");
  EXPECT_EQ(r.status, 1);
}

// No process of a finished run's group is left.
bool GroupGone(pid_t group) { return kill(-group, 0) != 0 && errno == ESRCH; }

// A child that runs away is stopped, reported with what it printed, and leaves
// neither a process nor a file behind: writing a file without end (the file-size
// limit), writing standard output without end (the output limit), spinning (the CPU
// limit) and idling with a child of its own (the timeout, which kills the group).
TEST(Runner, StopsARunawayChildAndLeavesNothingBehind) {
  testsupport::RunLimits small;
  small.fileBytes = 1 << 20;
  small.outputBytes = 1 << 20;
  small.cpuSeconds = 1;
  // The first three are stopped by their limits, not by the clock: on a loaded machine
  // a second of CPU time can take many seconds of wall time.
  small.timeout = std::chrono::seconds(60);
  std::string path;
  {
    const TempDir dir;
    path = dir.path;
    const testsupport::RunResult r = testsupport::RunProgram(
        {"/bin/sh", "-c", "echo started; while :; do echo 0123456789abcdef; done > capture"}, "",
        dir.path, small);
    EXPECT_EQ(r.signal, SIGXFSZ);
    EXPECT_EQ(r.out, "started\n");
    EXPECT_LE(testsupport::ReadFileBytes(dir.path + "/capture").size(), small.fileBytes);
    EXPECT_TRUE(GroupGone(r.group));
  }
  EXPECT_FALSE(std::filesystem::exists(path)) << "the directory is removed with its file";

  testsupport::RunResult r;
  EXPECT_NONFATAL_FAILURE(r = testsupport::RunProgram({"/usr/bin/yes"}, "", ".", small),
                          "wrote more than 1048576 bytes");
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.out.substr(0, 4), "y\ny\n");
  EXPECT_TRUE(GroupGone(r.group));

  r = testsupport::RunProgram({"/bin/sh", "-c", "while :; do :; done"}, "", ".", small);
  EXPECT_EQ(r.signal, SIGXCPU);
  EXPECT_TRUE(GroupGone(r.group));

  small.timeout = std::chrono::milliseconds(300);
  EXPECT_NONFATAL_FAILURE(
      r = testsupport::RunProgram(
          {"/bin/sh", "-c", "echo waiting; sleep 1000 & while :; do sleep 1; done"}, "", ".",
          small),
      "waiting");
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_TRUE(GroupGone(r.group)) << "the background sleep is killed with the group";
}

}  // namespace
