// The code reader and the LZW decoder driven through DoImage on hand-made streams: bit
// order, code-width growth, clear codes, sub-block boundaries, every failure and its
// message, the string-length bound and tables kept across images. Every stream runs
// through the fast path and the literal algorithm, which must agree byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "driver/error.h"
#include "gif/gif.h"
#include "tests/support/decode.h"
#include "tests/support/rng.h"
#include "tests/support/runbinary.h"
#include "writer/gifwriter.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kUntouched = 0xEE;  // fills the store before a run, so every write shows

struct Code {
  uint16_t value;
  uint8_t width;
};
using Codes = std::vector<Code>;

Bytes Pack(const Codes& codes) {
  std::vector<uint16_t> values;
  std::vector<uint8_t> widths;
  for (const Code& c : codes) {
    values.push_back(c.value);
    widths.push_back(c.width);
  }
  return gifwriter::PackCodes(values, widths);
}

// The data as sub-blocks of the given sizes, used in turn, the last one repeated.
// No terminator.
Bytes SubBlocks(const Bytes& data, const std::vector<int>& sizes) {
  Bytes out;
  size_t pos = 0;
  for (size_t i = 0; pos < data.size(); ++i) {
    const size_t n = std::min<size_t>(sizes[std::min(i, sizes.size() - 1)], data.size() - pos);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), data.begin() + pos, data.begin() + pos + n);
    pos += n;
  }
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An image block from its 0x2C introducer: a descriptor at column 0 without a local
// map, the minimum code size byte, then `data` as it stands (sub-blocks and the rest).
Bytes Image(uint16_t width, uint16_t height, int m, const Bytes& data, uint8_t top = 0) {
  const uint8_t w0 = static_cast<uint8_t>(width), w1 = static_cast<uint8_t>(width >> 8);
  const uint8_t h0 = static_cast<uint8_t>(height), h1 = static_cast<uint8_t>(height >> 8);
  Bytes b = {0x2C, 0, 0, top, 0, w0, w1, h0, h1, 0x00, static_cast<uint8_t>(m)};
  b.reserve(b.size() + data.size());  // also keeps g++ 12 -O3 from a false array-bounds warning
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// The two lines DoImage prints before the data of image number n.
std::string ImageLines(int n, int width, int height, int top = 0) {
  return "Image #" + std::to_string(n) + " encountered.\nXpos from 0 to " +
         std::to_string(width - 1) + ", Ypos from " + std::to_string(top) + " to " +
         std::to_string(top + height - 1) + ", not interlaced.\n";
}

// A logical screen with a global map of `entries` entries (so images without a map of
// their own have that many colours).
struct Screen {
  uint16_t width, height;
  int entries;
};

std::unique_ptr<GifState> MakeState(const Screen& s) {
  auto g = std::make_unique<GifState>();
  int depth = 1;
  while ((1 << depth) < s.entries) ++depth;
  g->gdesc.gd_Width = s.width;
  g->gdesc.gd_Height = s.height;
  g->gdesc.gd_ColInfo = static_cast<uint8_t>(0x80 | (depth - 1));
  AllocateStore(*g);
  for (uint32_t r = 0; r < s.height; ++r)
    for (uint32_t c = 0; c <= s.width; ++c) g->BitPlane[r][c] = kUntouched;
  g->StoreZero = false;  // the store holds the marker now
  g->ImageNumber = 1;
  return g;
}

struct Outcome {
  std::string out;            // everything written, a fatal message included
  std::vector<int> statuses;  // DoImage's result per image; -1 when it ended through ERROR
  int next = EOF;             // the next byte of the input afterwards
  Bytes store;                // the whole store, row after row
};

// The program's block loop on the input after the stream header, its outcome in the
// terms the cases below are written in: DoImage's result for each image (-1 when it
// ended through ERROR; every image before the last returned 0, or the loop would have
// stopped there) and the first byte after the images.
Outcome RunOn(GifState& g, const Bytes& input, DecodeFn decode) {
  const testsupport::Decoded d = testsupport::DecodeBlocks(g, input, decode);
  Outcome o;
  o.out = d.text;
  o.statuses.assign(d.images, 0);
  if (!o.statuses.empty() && d.status == 1)
    o.statuses.back() = -1;
  else if (!o.statuses.empty() && d.end.cmdcode == 0x2C)
    o.statuses.back() = d.end.stop;
  // The loop has read the byte that stopped it, unless an image stopped it.
  o.next = d.status == 1 || d.end.cmdcode == 0x2C ? d.next : d.end.cmdcode;
  o.store = d.store;
  return o;
}

// Reports the first differing byte of two stores rather than dumping them whole.
::testing::AssertionResult SameStore(const Bytes& have, const Bytes& want) {
  if (have.size() != want.size())
    return ::testing::AssertionFailure()
           << "store of " << have.size() << " bytes, want " << want.size();
  for (size_t i = 0; i < have.size(); ++i)
    if (have[i] != want[i])
      return ::testing::AssertionFailure()
             << "store byte " << i << " is " << int{have[i]} << ", want " << int{want[i]};
  return ::testing::AssertionSuccess();
}

// Runs the input on two fresh states, one through each decoding path; they must agree
// on everything. Returns the fast path's outcome.
Outcome Decode(const Screen& s, const Bytes& input) {
  auto fast = MakeState(s);
  auto literal = MakeState(s);
  Outcome a = RunOn(*fast, input, DecodeImage);
  Outcome b = RunOn(*literal, input, DecodeImageLiteral);
  EXPECT_TRUE(testsupport::SameText(a.out, b.out))
      << "fast and literal paths print different messages";
  EXPECT_EQ(a.statuses, b.statuses) << "fast and literal paths return different statuses";
  EXPECT_EQ(a.next, b.next) << "fast and literal paths leave the input at different bytes";
  EXPECT_TRUE(SameStore(a.store, b.store)) << "fast path against literal path";
  FreeStore(*fast);
  FreeStore(*literal);
  return a;
}

// The store row of a one-row image that must hold `pixels` at its start, then nothing.
Bytes RowWith(const Bytes& pixels, size_t storeBytes) {
  Bytes want(storeBytes, kUntouched);
  std::copy(pixels.begin(), pixels.end(), want.begin());
  return want;
}

const std::string kIoError = "\nI/O Error during decompression.\n";
const std::string kOutCount = "\nCorrupt GIF file (OutCount)\n";
const std::string kCodeSize = "\nCorrupt GIF file (CodeSize)\n";

// One image, one row, its data written with explicit code widths. The image is three
// pixels wider than the indices the data must yield, so surplus indices would show.
struct StreamCase {
  const char* what;
  int entries;  // colours of the map that applies
  int m;        // the minimum code size byte
  Codes codes;
  Bytes pixels;  // what must land in the row, in order
  std::string message = "";
  int status = 0;
  Bytes tail = {0x00, 0x3B};  // what follows the data sub-blocks
  int next = 0x3B;            // the byte read after the run
};

void Check(const StreamCase& c, const Bytes& data) {
  SCOPED_TRACE(c.what);
  const uint16_t width = static_cast<uint16_t>(c.pixels.size() + 3);
  const Outcome o = Decode({width, 1, c.entries}, Image(width, 1, c.m, Cat({data, c.tail})));
  EXPECT_EQ(o.out, ImageLines(1, width, 1) + c.message);
  EXPECT_EQ(o.statuses, std::vector<int>{c.status});
  EXPECT_EQ(o.next, c.next);
  EXPECT_TRUE(SameStore(o.store, RowWith(c.pixels, width + 1u)));
}

void Check(const StreamCase& c) { Check(c, SubBlocks(Pack(c.codes), {255})); }

// Minimum code size 2 (clear 4, end 5, first table code 6), a map of 4: the code
// width grows from 3 to 4 bits once table code 7 is assigned, and to 5 bits after
// table code 15. Each comment gives the string and the entry the code makes.
const StreamCase kGrowthM2 = {
    "width growth, minimum code size 2",
    4,
    2,
    {{4, 3},   // clear
     {0, 3},   // 0
     {1, 3},   // 1; entry 6 = 0 1
     {6, 3},   // 0 1; entry 7 = 1 0: FreeCode 8, the width becomes 4
     {7, 4},   // 1 0; entry 8 = 0 1 1
     {8, 4},   // 0 1 1; entry 9 = 1 0 0
     {2, 4},   // 2; entry 10
     {3, 4},   // 3; entry 11 = 2 3
     {9, 4},   // 1 0 0; entry 12 = 3 1
     {12, 4},  // 3 1; entry 13 = 1 0 0 3
     {13, 4},  // 1 0 0 3; entry 14 = 3 1 1
     {15, 4},  // FreeCode itself: 1 0 0 3 1; entry 15: the width becomes 5
     {16, 5},  // FreeCode again: 1 0 0 3 1 1
     {5, 5}},  // end
    {0, 1, 0, 1, 1, 0, 0, 1, 1, 2, 3, 1, 0, 0, 3, 1, 1, 0, 0, 3, 1, 0, 0, 3, 1, 1, 0, 0, 3, 1, 1}};

TEST(LzwStreams, WorkedExamplesAndEdgeCases) {
  // clang-format off
  const std::vector<StreamCase> cases = {
      kGrowthM2,
      {"clear, a root, then FreeCode itself: r, r, r", 4, 2, {{4, 3}, {2, 3}, {6, 3}, {5, 3}}, {2, 2, 2}},
      {"a repeated clear code is no pixel", 4, 2, {{4, 3}, {4, 3}, {1, 3}, {5, 3}}, {1}},
      {"a clear right after one new entry forgets it: FreeCode is then the new string",
       4,
       2,
       // 1; 2 (entry 6 = 1 2); clear; 3; 6 = FreeCode: 3 3, not the old 1 2.
       {{4, 3}, {1, 3}, {2, 3}, {4, 3}, {3, 3}, {6, 3}, {5, 3}},
       {1, 2, 3, 3, 3}},
      {"a clear after the width grew sets it back; a second clear follows at 3 bits",
       4,
       2,
       {{4, 3}, {0, 3}, {1, 3}, {6, 3}, {4, 4}, {4, 3}, {2, 3}, {6, 3}, {5, 3}},
       {0, 1, 0, 1, 2, 2, 2}},
      {"clear then the end code: the image ends without a pixel", 4, 2, {{4, 3}, {5, 3}}, {}},
      {"the end code first: no pixel", 4, 2, {{5, 3}}, {}},
      {"data without a clear code: the first code is placed as after a clear",
       4,
       2,
       {{1, 3}, {2, 3}, {6, 3}, {5, 4}},  // entry 6 = 1 2, entry 7 = 2 1: width 4
       {1, 2, 1, 2}},
      {"a code above FreeCode is taken like FreeCode, and becomes OldCode as read",
       4,
       2,
       // 1; 2 (entry 6); 3 (entry 7: width 4); 12 > FreeCode 8: 3's string and its
       // first byte, 3 3, entry 8; 2: entry 9 = (12, 2); 9 then expands through the
       // never-assigned entry 12 (prefix 0, suffix 0): 0 0 2.
       {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {12, 4}, {2, 4}, {9, 4}, {5, 4}},
       {1, 2, 3, 3, 3, 2, 0, 0, 2}},
      {"a table code right after the clear is placed as its low 8 bits; a fresh table "
       "holds zeros",
       4,
       2,
       // 7 is placed as 7; entry 6 = (prefix 7, suffix 0); code 6 expands through the
       // never-assigned entry 7 (prefix 0, suffix 0): 0 0 0.
       {{4, 3}, {7, 3}, {0, 3}, {6, 3}, {5, 4}},
       {7, 0, 0, 0, 0}},
      {"minimum code size 4 with a map of 256: code 18 is a table code, not colour 18",
       256,
       4,
       {{16, 5}, {3, 5}, {5, 5}, {18, 5}, {17, 5}},
       {3, 5, 3, 5}},
      {"minimum code size 8 with a map of 2: root 200 is colour index 200",
       2,
       8,
       {{256, 9}, {200, 9}, {1, 9}, {258, 9}, {257, 9}},
       {200, 1, 200, 1}},
      {"minimum code size 3 with a map of 4: root 4 is colour index 4, beyond the map",
       4,
       3,
       {{8, 4}, {4, 4}, {0, 4}, {10, 4}, {9, 4}},
       {4, 0, 4, 0}},
      {"minimum code size 9: a root's colour index is its low 8 bits",
       2,
       9,
       {{512, 10}, {300, 10}, {511, 10}, {514, 10}, {513, 10}},
       {44, 255, 44, 255}},
      {"minimum code size 0: clear 1, end 2, first table code 3, codes start 1 bit wide",
       2,
       0,
       // 0; 0 (entry 3 = 0 0: width 2); 3 (entry 4: width 3); FreeCode 5 = 0 0 0; end.
       {{1, 1}, {0, 1}, {0, 1}, {3, 2}, {5, 3}, {2, 3}},
       {0, 0, 0, 0, 0, 0, 0}},
      {"minimum code size 1: clear 2, end 3, codes start 2 bits wide",
       2,
       1,
       {{2, 2}, {1, 2}, {0, 2}, {4, 3}, {3, 3}},  // entry 4 = 1 0: width 3
       {1, 0, 1, 0}},
      {"minimum code size 11: 12-bit codes from the start",
       256,
       11,
       {{2048, 12}, {1000, 12}, {2050, 12}, {2049, 12}},
       {232, 232, 232}},
      {"minimum code size 12 is refused; nothing after its byte is read",
       4, 12, {{4, 3}, {1, 3}, {5, 3}}, {}, kCodeSize, 1, {}, 0x02},
      {"minimum code size 255 is refused", 4, 255, {{4, 3}, {1, 3}, {5, 3}}, {}, kCodeSize, 1, {}, 0x02},
      {"end code in mid-sub-block, then the terminator", 4, 2, {{4, 3}, {3, 3}, {5, 3}, {7, 8}, {0xFFFF, 16}}, {3}},
      {"end code in mid-sub-block, then a further sub-block: its count byte is taken as "
       "the block terminator and its data are left to the block loop",
       4,
       2,
       {{4, 3}, {3, 3}, {5, 3}, {7, 8}},
       {3},
       "Warning:  Unaligned packet.\n",
       0,
       {0x02, 0x3B, 0x21, 0x00},
       0x3B},
      {"end of file right after the data: status 1, no message",
       4, 2, {{4, 3}, {3, 3}, {5, 3}}, {3}, "", 1, {}, EOF},
      {"end of file where the first count byte is due", 4, 2, {}, {}, kIoError, 1, {}, EOF},
      {"a count byte of 0 while a code still needs bits: the same as end of file",
       4,
       2,
       // 24 bits: the next code needs a bit of a fourth byte.
       {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 4}, {1, 4}, {2, 4}},
       {1, 2, 3, 0, 1, 2},
       kIoError,
       1,
       {0x00, 0x3B},
       0x3B},
      {"end of file where a later count byte is due: the codes before it stay",
       4, 2, {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 4}, {1, 4}, {2, 4}}, {1, 2, 3, 0, 1, 2}, kIoError, 1, {}, EOF},
      {"a self-looping chain: entry 6 has prefix 6",
       4,
       2,
       {{4, 3}, {6, 3}, {1, 3}, {6, 3}, {5, 3}},  // 6 is placed as 6; entry 6 = (6, 1)
       {6, 1},
       kOutCount,
       1,
       {0x00, 0x3B},
       0x00},
      {"a two-entry looping chain: entries 6 and 7 are each other's prefix",
       4,
       2,
       // 7; FreeCode 6: (fresh entry 7 = 0) 0 then 7, entry 6 = (7, 0); 2: entry 7 =
       // (6, 2), width 4; then 7 loops 7, 6, 7, ...
       {{4, 3}, {7, 3}, {6, 3}, {2, 3}, {7, 4}, {5, 4}},
       {7, 0, 0, 7, 2},
       kOutCount,
       1,
       {0x00, 0x3B},
       0x00},
  };
  // clang-format on
  for (const StreamCase& c : cases) Check(c);
}

// The two worked examples of gif/README.md, byte for byte: 11 pixels of a map of 4, in
// one sub-block and in sub-blocks of 1 byte (every code after the first two crosses
// into the next sub-block). The README's tables follow these bytes code by code.
TEST(LzwStreams, TheWorkedExamplesOfTheDecodersReadme) {
  struct Example {
    const char* what;
    Bytes bytes;  // from the minimum code size to the block terminator
  };
  const Bytes pixels = {1, 1, 1, 1, 1, 2, 1, 1, 1, 2, 2};
  for (const Example& e : {Example{"one sub-block", {0x02, 0x04, 0x8C, 0x2D, 0x27, 0x52, 0x00}},
                           Example{"sub-blocks of 1 byte",
                                   {0x02, 0x01, 0x8C, 0x01, 0x2D, 0x01, 0x27, 0x01, 0x52, 0x00}}}) {
    const Bytes data(e.bytes.begin() + 1, e.bytes.end() - 1);
    Check({e.what, 4, e.bytes.front(), {}, pixels}, data);
  }
}

TEST(LzwStreams, IoFailuresInsideTheSubBlocks) {
  // A count byte of 200 with only 50 bytes before the end of the file. The 50 bytes
  // hold valid codes, which must not be used.
  Bytes data = {200};
  const Bytes codes = Pack({{4, 3}, {1, 3}, {2, 3}, {1, 3}, {5, 3}});
  data.insert(data.end(), codes.begin(), codes.end());
  data.resize(51, 0);
  Check({"a sub-block cut short: no byte of it is used", 4, 2, {}, {}, kIoError, 1, {}, EOF}, data);

  // A code that straddles a full sub-block and a cut-short one is not placed. Clear 4,
  // root 1, and the low 2 bits of root 2: 0x8C = 10'001'100.
  Check({"a code straddling into a cut-short sub-block", 4, 2, {}, {1}, kIoError, 1, {}, EOF},
        {1, 0x8C, 9, 1, 2, 3});
}

TEST(LzwStreams, MinimumCodeSizeMissingIsFatal) {
  const Bytes in = {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0x00};
  const Outcome o = Decode({2, 1, 4}, in);
  EXPECT_EQ(o.out, ImageLines(1, 2, 1) + "\n......I/O Error during decompression.\n");
  EXPECT_EQ(o.statuses, std::vector<int>{-1});
}

// A code written one bit too wide or too narrow at a growth point must change the
// result: the fixture is sensitive to the exact point where the width grows.
TEST(LzwStreams, GrowthPointsAreExact) {
  for (size_t k : {size_t{3}, size_t{4}, size_t{11}, size_t{12}}) {
    for (int delta : {-1, 1}) {
      SCOPED_TRACE("code " + std::to_string(k) + " written " + (delta < 0 ? "narrower" : "wider"));
      Codes wrong = kGrowthM2.codes;
      wrong[k].width = static_cast<uint8_t>(wrong[k].width + delta);
      const uint16_t width = static_cast<uint16_t>(kGrowthM2.pixels.size() + 3);
      const Outcome o = Decode(
          {width, 1, 4}, Image(width, 1, 2, Cat({SubBlocks(Pack(wrong), {255}), {0x00, 0x3B}})));
      EXPECT_FALSE(o.out == ImageLines(1, width, 1) &&
                   SameStore(o.store, RowWith(kGrowthM2.pixels, width + 1u)))
          << "a mis-sized code decodes to the right picture";
    }
  }
}

// Minimum code size 8 with a map of 256: every code after the clear is a root until
// table code 4095 has been assigned, so entry 258 + i is the string r(i) r(i + 1).
// Codes start 9 bits wide and are 10 bits once table code 511 is assigned, 11 after
// 1023 and 12 after 2047; then the table is full and stays so (no clear follows at
// once): three more roots and three table codes at 12 bits, then a clear, after which
// codes are 9 bits wide again and table code 258 is assigned anew.
struct LongStream {
  Codes codes;
  Bytes pixels;
};

uint8_t Root(int i) { return static_cast<uint8_t>(i * 97 + 13); }

// The width of a code read while FreeCode is `f` (minimum code size 8).
uint8_t WidthM8(int f) { return f < 512 ? 9 : f < 1024 ? 10 : f < 2048 ? 11 : 12; }

LongStream GrowthM8() {
  LongStream s;
  s.codes.push_back({256, 9});
  s.codes.push_back({Root(0), 9});
  s.pixels.push_back(Root(0));
  for (int i = 1; i <= 3838; ++i) {  // root i makes entry 257 + i: the last is 4095
    s.codes.push_back({Root(i), WidthM8(257 + i)});
    s.pixels.push_back(Root(i));
  }
  // Full: no entries, the width stays 12. A decoder that made entry 4096 here would
  // write past the tables; only the sanitizer stage sees that (UBSan's bounds check).
  for (int i = 3839; i <= 3841; ++i) {
    s.codes.push_back({Root(i), 12});
    s.pixels.push_back(Root(i));
  }
  for (int code : {258, 4095, 1000}) {
    s.codes.push_back({static_cast<uint16_t>(code), 12});
    s.pixels.push_back(Root(code - 258));
    s.pixels.push_back(Root(code - 257));
  }
  // After the clear: a, b (entry 258 = a b), 258 (entry 259 = b a), then 260 =
  // FreeCode: the string of 258 and its own first byte, a b a.
  s.codes.insert(s.codes.end(), {{256, 12}, {7, 9}, {9, 9}, {258, 9}, {260, 9}, {257, 9}});
  s.pixels.insert(s.pixels.end(), {7, 9, 7, 9, 7, 9, 7});
  return s;
}

TEST(LzwStreams, WidthGrowthToTwelveBitsTheFullTableAndSubBlockEdges) {
  const LongStream s = GrowthM8();
  const uint16_t width = static_cast<uint16_t>(s.pixels.size() + 3);
  const Bytes data = Pack(s.codes);
  // The same codes cut into sub-blocks of every kind: codes straddle the edges, and
  // the count bytes between never enter the bit stream.
  const std::vector<std::vector<int>> cuts = {{255}, {254},       {1},        {2},
                                              {3},   {100, 1, 7}, {255, 1, 2}};
  for (const std::vector<int>& cut : cuts) {
    SCOPED_TRACE("sub-blocks of " + std::to_string(cut[0]) + (cut.size() > 1 ? ", ..." : ""));
    const Outcome o =
        Decode({width, 1, 256}, Image(width, 1, 8, Cat({SubBlocks(data, cut), {0x00, 0x3B}})));
    EXPECT_EQ(o.out, ImageLines(1, width, 1));
    EXPECT_EQ(o.statuses, std::vector<int>{0});
    EXPECT_EQ(o.next, 0x3B);
    EXPECT_TRUE(SameStore(o.store, RowWith(s.pixels, width + 1u)));
  }
  // The first 10-bit code written 9 bits wide must break the picture.
  Codes wrong = s.codes;
  wrong[256].width = 9;  // the code read once table code 511 is assigned
  ASSERT_EQ(s.codes[256].width, 10);
  ASSERT_EQ(s.codes[255].width, 9);
  const Outcome o = Decode({width, 1, 256},
                           Image(width, 1, 8, Cat({SubBlocks(Pack(wrong), {255}), {0x00, 0x3B}})));
  EXPECT_FALSE(SameStore(o.store, RowWith(s.pixels, width + 1u)));
}

// Minimum code size 11: every code is 12 bits. A clear, 168 roots and the end code are
// 2040 bits, exactly one sub-block of 255 bytes. The count byte after it must not be
// read before a code needs one of its bits: the block-end check reads it.
TEST(LzwStreams, FullSubBlockAndTheNextCountByte) {
  Codes codes = {{2048, 12}};
  Bytes pixels;
  for (int i = 0; i < 168; ++i) {
    codes.push_back({static_cast<uint16_t>(i * 11 % 2048), 12});
    pixels.push_back(static_cast<uint8_t>(i * 11 % 2048));
  }
  Codes oneMore = codes;
  oneMore.push_back({5, 12});
  codes.push_back({2049, 12});
  oneMore.push_back({2049, 12});
  Bytes morePixels = pixels;
  morePixels.push_back(5);
  ASSERT_EQ(Pack(codes).size(), 255u);
  ASSERT_EQ(Pack(oneMore).size(), 257u);
  // clang-format off
  const std::vector<StreamCase> cases = {
      {"the end code ends the 255th byte; the terminator follows", 256, 11, codes, pixels},
      {"the end code ends the 255th byte; a further sub-block follows", 256, 11, codes, pixels,
       "Warning:  Unaligned packet.\n", 0, {0x01, 0x3B, 0x00}, 0x3B},
      {"the end code takes bits of a second sub-block, whose count byte is read", 256, 11,
       oneMore, morePixels},
  };
  // clang-format on
  for (const StreamCase& c : cases) Check(c);
}

// The codes with the widths they are read at (minimum code size m): a clear code sets
// the width back, the code after a clear makes no entry, every other code makes one
// until the table is full, and the width grows once FreeCode reaches 2 to its power.
Codes WithWidths(int m, const std::vector<uint16_t>& values) {
  const int clear = 1 << m;
  int width = m + 1;
  int freeCode = clear + 2;
  bool afterClear = true;
  Codes codes;
  for (uint16_t v : values) {
    codes.push_back({v, static_cast<uint8_t>(width)});
    if (v == clear) {
      width = m + 1;
      freeCode = clear + 2;
      afterClear = true;
    } else if (afterClear) {
      afterClear = false;
    } else if (freeCode < 4096 && ++freeCode >= 1 << width && width < 12) {
      ++width;
    }
  }
  return codes;
}

// A corrupt stream decoded in literal mode whose output reaches the decoder's chunk of
// 16,384 bytes exactly: 0, then code 7 beyond the table (0 0, literal mode from here
// on), 0, then every code FreeCode itself (entry k is k - 6 zeros), up to 16,293 bytes,
// and code 97 (91 zeros) to the chunk's end. The chunk is placed and literal mode goes
// on: the end code, or first the last entry made (187: 181 zeros).
TEST(LzwStreams, LiteralModeOutputEndingAtTheChunkEnd) {
  std::vector<uint16_t> values = {4, 0, 7, 0};
  for (uint16_t k = 8; k <= 186; ++k) values.push_back(k);
  values.push_back(97);
  std::vector<uint16_t> more = values;
  more.push_back(187);
  values.push_back(5);
  more.push_back(5);
  // clang-format off
  const std::vector<StreamCase> cases = {
      {"the output ends exactly at the chunk's end", 4, 2, WithWidths(2, values), Bytes(16384, 0)},
      {"a table code made in literal mode after the chunk's end", 4, 2, WithWidths(2, more),
       Bytes(16384 + 181, 0)},
  };
  // clang-format on
  for (const StreamCase& c : cases) Check(c);
}

// The reader on its own: the bit order example and the count bytes between sub-blocks.
TEST(CodeReader, BitOrderAndWhereTheInputStands) {
  using ReadFn = int16_t (*)(CodeReader&);
  struct Reader {
    const char* what;
    ReadFn read;
  };
  struct Case {
    const char* what;
    Bytes in;
    uint8_t codeSize;
    std::vector<int> want;  // the codes, then the bytes taken from the input
    long taken;
    std::string message = "";
  };
  Bytes full = {255};
  for (int i = 0; i < 255; ++i) full.push_back(static_cast<uint8_t>(i * 37));
  full.insert(full.end(), {2, 0xAB, 0x0C});
  std::vector<int> fullCodes;  // 170 codes of 12 bits take all 255 bytes
  for (int i = 0; i < 255; i += 3)
    fullCodes.insert(fullCodes.end(), {full[1 + i] | (full[2 + i] & 0x0F) << 8,
                                       full[2 + i] >> 4 | full[3 + i] << 4});
  std::vector<int> oneMore = fullCodes;
  oneMore.push_back(0xCAB);
  // clang-format off
  const std::vector<Case> cases = {
      // 0xD1 = 11'010'001: codes 1 and 2, then bits 6-7 and bit 0 of 0x03 give 7.
      {"CodeSize 3 on D1 03", {2, 0xD1, 0x03, 0x77}, 3, {1, 2, 7}, 3},
      {"the same bytes in two sub-blocks", {1, 0xD1, 1, 0x03, 0x77}, 3, {1, 2, 7}, 4},
      {"two 12-bit codes fill three bytes", {3, 0x01, 0x23, 0x45, 0x77}, 12, {0x301, 0x452}, 4},
      {"170 codes of 12 bits leave the next count byte unread", full, 12, fullCodes, 256},
      {"one more code reads the next sub-block", full, 12, oneMore, 259},
      {"end of file at the first count byte", {}, 3, {5}, 0, kIoError},
      {"a count byte of 200 and only 50 bytes", Bytes(51, 200), 3, {5}, 51, kIoError},
      {"a short sub-block cut short", {1, 0xD1, 4, 0x03, 0x77}, 3, {1, 2, 5}, 5, kIoError},
      {"a count byte of 0", {0, 0x77}, 3, {5}, 1, kIoError},
  };
  // clang-format on
  for (const Reader& rd :
       {Reader{"fast reader", ReadCode}, Reader{"literal reader", ReadCodeLiteral}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(rd.what) + ": " + c.what);
      testsupport::MemWindow in(c.in);
      testsupport::MemOut out;
      CodeReader r{};
      r.In = &in.w;
      r.Out = out.f;
      ResetCodeReader(r);
      r.CodeSize = c.codeSize;
      r.EOFCode = 5;
      std::vector<int> have;
      for (size_t i = 0; i < c.want.size(); ++i) have.push_back(rd.read(r));
      EXPECT_EQ(have, c.want);
      EXPECT_EQ(static_cast<long>(WindowPosition(in.w)), c.taken);
      EXPECT_EQ(r.ReadError, c.message.empty() ? 0 : 1);
      EXPECT_EQ(out.Text(), c.message);
    }
  }
}

// Minimum code size 0: only root 0, clear 1, end 2. Each code after the first few is
// FreeCode itself, so entry k holds k - 2 zeros; at 4095 the table is full and code
// 4095 once more is a string of 4093 indices, the longest a table of 4096 entries forms.
TEST(LzwStreams, LongestStringDecodes) {
  Codes codes = {{1, 1}, {0, 1}, {0, 1}, {3, 2}};  // entry 3 = 0 0 (width 2), entry 4 (width 3)
  size_t total = 1 + 1 + 2;
  for (int k = 5; k <= 4095; ++k) {
    uint8_t w = 0;
    while ((1 << w) <= k) ++w;  // read while FreeCode is k: the bits of k
    codes.push_back({static_cast<uint16_t>(k), w});
    total += k - 2;
  }
  codes.push_back({4095, 12});
  total += 4093;
  codes.push_back({2, 12});
  const uint16_t width = 4096;
  const uint16_t height = static_cast<uint16_t>(total / width + 1);
  const Outcome o =
      Decode({width, height, 2},
             Image(width, height, 0, Cat({SubBlocks(Pack(codes), {255}), {0x00, 0x3B}})));
  EXPECT_EQ(o.out, ImageLines(1, width, height));
  EXPECT_EQ(o.statuses, std::vector<int>{0});
  EXPECT_EQ(o.next, 0x3B);
  Bytes want(o.store.size(), kUntouched);
  for (size_t i = 0; i < total; ++i) want[i / width * (width + 1) + i % width] = 0;
  EXPECT_TRUE(SameStore(o.store, want));
}

// A 2000 by 2000 picture of one colour as an ordinary encoder writes it: after the first
// index every code is FreeCode itself, so the strings grow by one index a code, up to
// 2827 indices, and a last table code of 2622 indices completes the four million.
TEST(LzwStreams, LargeUniformPicture) {
  Codes codes = {{256, 9}, {7, 9}};
  size_t total = 1;
  int f = 258;
  for (; total + (f - 256) <= 4000000; ++f) {
    codes.push_back({static_cast<uint16_t>(f), WidthM8(f)});
    total += f - 256;
  }
  ASSERT_EQ(f - 1 - 256, 2827) << "the longest string";
  ASSERT_EQ(4000000 - total, 2622u);
  codes.push_back({256 + 2622, 12});
  codes.push_back({257, 12});
  const Outcome o = Decode(
      {2000, 2000, 256}, Image(2000, 2000, 8, Cat({SubBlocks(Pack(codes), {255}), {0x00, 0x3B}})));
  EXPECT_EQ(o.out, ImageLines(1, 2000, 2000));
  EXPECT_EQ(o.statuses, std::vector<int>{0});
  Bytes want(o.store.size(), 7);
  for (size_t r = 0; r < 2000; ++r) want[r * 2001 + 2000] = kUntouched;  // column gd_Width
  EXPECT_TRUE(SameStore(o.store, want));
}

// The string table is not cleared between images: image 2 reaches entry 7 of image 1
// through the prefix of a new entry. Image 1 ends mid-byte; image 2 starts afresh.
TEST(LzwStreams, TablesKeptAcrossImages) {
  // Image 1 (row 0): 1, 2 (entry 6 = 1 2), 3 (entry 7 = 2 3: width 4), end; then bits
  // and a byte of its sub-block that are never taken.
  const Bytes one = Image(
      4, 1, 2,
      Cat({SubBlocks(Cat({Pack({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {5, 4}, {7, 3}}), {0xFF}}), {255}),
           {0x00}}));
  // Image 2 (row 1): 7 after the clear is placed as 7; 0 makes entry 6 = (7, 0); code 6
  // is then the string of the stale entry 7 (2 3) followed by 0.
  const Bytes two = Image(
      5, 1, 2, Cat({SubBlocks(Pack({{4, 3}, {7, 3}, {0, 3}, {6, 3}, {5, 4}}), {255}), {0x00}}), 1);
  const Outcome o = Decode({6, 2, 4}, Cat({one, two, {0x3B}}));
  EXPECT_EQ(o.out, ImageLines(1, 4, 1) + ImageLines(2, 5, 1, 1));
  EXPECT_EQ(o.statuses, (std::vector<int>{0, 0}));
  EXPECT_EQ(o.next, 0x3B);
  const Bytes want = {1, 2, 3, kUntouched, kUntouched, kUntouched, kUntouched,
                      7, 0, 2, 3,          0,          kUntouched, kUntouched};
  EXPECT_TRUE(SameStore(o.store, want));
}

// Each image's roots end at its own clear code: a stale entry of an earlier image with
// a smaller minimum code size expands through codes that are table codes there and
// roots only below the new clear code.
TEST(LzwStreams, StaleEntriesExpandDownToTheImagesOwnRoots) {
  // Image 1 (m 2, row 0): 0, 0 (entry 6 = 0 0), 6 (entry 7 = 0 0: width 4), 7 (entry
  // 8 = (6, 0)), 8 three times (entries 9 to 11; 11 = (8, 0)): 15 zeros.
  const Bytes one = Image(
      15, 1, 2, Cat({SubBlocks(Pack(WithWidths(2, {4, 0, 0, 6, 7, 8, 8, 8, 5})), {255}), {0x00}}));
  // Image 2 (m 3, row 1): 11 after the clear is placed as 11; 0 makes entry 10 =
  // (11, 0); code 10 then expands through the stale 11 = (8, 0) and 8 = (6, 0) down
  // to 6, a root of this image: 6 0 0 0.
  const Bytes two =
      Image(6, 1, 3, Cat({SubBlocks(Pack(WithWidths(3, {8, 11, 0, 10, 9})), {255}), {0x00}}), 1);
  const Outcome o = Decode({15, 2, 16}, Cat({one, two, {0x3B}}));
  EXPECT_EQ(o.out, ImageLines(1, 15, 1) + ImageLines(2, 6, 1, 1));
  EXPECT_EQ(o.statuses, (std::vector<int>{0, 0}));
  Bytes want(32, kUntouched);
  std::fill(want.begin(), want.begin() + 15, 0);
  const Bytes row1 = {11, 0, 6, 0, 0, 0};
  std::copy(row1.begin(), row1.end(), want.begin() + 16);
  EXPECT_TRUE(SameStore(o.store, want));
}

// The block-end quirk and the fatal and failed images, end to end through the binary.
TEST(LzwEndToEnd, BlockEndAndDecoderFailures) {
  const std::string header =
      "Pictyr Ver 2.0\nSignature = \"GIF87a\", Width = 4, Height = 1\n"
      "Global colour map contains 2 entries.\n";
  const std::string prompt =
      "\nPictyr20 (vi)ew (fF)ocus (zZ)oom (c)opy (l,r,u,d)=PAN (q)uit (h)elp: ";
  const std::string lines = ImageLines(1, 4, 1);
  const std::string end = "End of GIF session\n";
  const Bytes file = {'G', 'I', 'F', '8', '7', 'a', 4, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
  // Clear, 1, 0, 1 (entry 7: width 4), 0, end: 20 bits in 3 bytes, and two bytes
  // never used.
  const Bytes data = Cat({Pack({{4, 3}, {1, 3}, {0, 3}, {1, 3}, {0, 4}, {5, 4}}), {0xFF, 0xFF}});
  struct Case {
    const char* what;
    Bytes rest;  // after the file's header and map
    std::string want;
    int status;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"a further sub-block after the end code: its data are introducers, 0x3B the trailer",
       Image(4, 1, 2, Cat({SubBlocks(data, {255}), {0x02, 0x3B, 0x21}, {0x00, 0x3B}})),
       header + lines + "Warning:  Unaligned packet.\n" + prompt + end, 0},
      {"a further sub-block whose first byte is 0x00: an unknown directive",
       Image(4, 1, 2, Cat({SubBlocks(data, {255}), {0x02, 0x00, 0x3B}, {0x00, 0x3B}})),
       header + lines + "Warning:  Unaligned packet.\nUnknown directive encountered.\n" + end, 0},
      {"end of file where the minimum code size is due: fatal",
       {0x2C, 0, 0, 0, 0, 4, 0, 1, 0, 0x00}, header + lines + "\n......I/O Error during decompression.\n", 1},
      {"end of file inside the sub-blocks: the picture is not shown",
       Image(4, 1, 2, {0x05, 0x8C}), header + lines + kIoError + end, 0},
      {"minimum code size 12: the picture is not shown",
       Image(4, 1, 12, Cat({SubBlocks(data, {255}), {0x00, 0x3B}})), header + lines + kCodeSize + end, 0},
  };
  // clang-format on
  const std::string dir = testsupport::MakeTempDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::WriteFileBytes(dir + "/t.gif", Cat({file, c.rest}));
    const testsupport::RunResult r = testsupport::RunBinary({"t.gif"}, "", dir);
    EXPECT_TRUE(testsupport::SameText(r.out, c.want));
    EXPECT_EQ(r.status, c.status);
  }
}

// ---------------------------------------------------------------------------------
// The fast path against the literal algorithm on thousands of streams, valid and
// corrupt: every message, status, store byte and the input position must agree.

using testsupport::Rng;

// Codes that follow the decoder's table loosely: mostly roots and table codes up to
// FreeCode, sometimes codes above it, stale codes, clears, and the end code or none.
std::vector<uint16_t> RandomCodes(Rng& rng, int m, size_t n) {
  const int clear = 1 << m;
  gifwriter::CodeWidthTracker widths(m);
  std::vector<uint16_t> codes;
  for (size_t i = 0; i < n; ++i) {
    const int k = rng.Below(100);
    const int freeCode = widths.freeCode, width = widths.width;
    int code;
    if (k < 4) {
      code = clear;
    } else if (k < 50 || freeCode == clear + 2) {
      code = rng.Below(std::min(clear, 256));
    } else if (k < 88) {
      code = rng.Range(clear + 2, freeCode);
    } else if (k < 94) {
      code = rng.Range(freeCode, 4095);  // above FreeCode, or a stale entry
    } else {
      code = rng.Below(1 << width);
    }
    code &= (1 << width) - 1;
    if (code == clear + 1) code = clear;  // keep going: the end code comes last
    codes.push_back(static_cast<uint16_t>(code));
    widths.Read(code);
  }
  if (!rng.OneIn(10)) codes.push_back(static_cast<uint16_t>(clear + 1));
  return codes;
}

gifwriter::File RandomFile(Rng& rng) {
  gifwriter::File f;
  f.width = static_cast<uint16_t>(rng.Range(1, 40));
  f.height = static_cast<uint16_t>(rng.Range(1, 30));
  const int globalDepth = rng.Range(1, 8);
  if (!rng.OneIn(5)) f.globalMap = gifwriter::RandomMap(1 << globalDepth, rng.Next());
  f.globalSizeField = f.globalMap.empty() ? globalDepth - 1 : -1;
  for (int i = rng.Range(1, 3); i > 0; --i) {
    gifwriter::Image im;
    const bool big = rng.OneIn(25);  // enough codes to fill the table
    im.width = static_cast<uint16_t>(big ? rng.Range(100, 200) : rng.Range(1, f.width + 4));
    im.height = static_cast<uint16_t>(big ? rng.Range(60, 120) : rng.Range(1, f.height + 3));
    im.left = static_cast<uint16_t>(rng.Range(0, f.width));
    im.top = static_cast<uint16_t>(rng.Range(0, f.height));
    im.interlaced = rng.OneIn(3);
    int depth = globalDepth;
    if (rng.OneIn(3)) {
      depth = rng.Range(1, 8);
      im.localMap = gifwriter::RandomMap(1 << depth, rng.Next());
    }
    im.clearAtStart = !rng.OneIn(5);
    im.clearPolicy =
        rng.OneIn(2) ? gifwriter::ClearPolicy::kWhenFull : gifwriter::ClearPolicy::kNever;
    for (int k = rng.Range(1, 3); k > 0; --k) im.subBlockSizes.push_back(rng.Range(1, 255));
    im.subBlockSizes.erase(im.subBlockSizes.begin());  // drop the default 255
    if (im.subBlockSizes.empty()) im.subBlockSizes.push_back(255);
    const int kind = rng.Below(100);
    const size_t n = static_cast<size_t>(im.width) * im.height;
    if (kind < 40) {  // valid, the minimum code size at or below the map's depth
      im.minCodeSize = rng.OneIn(8) ? rng.Range(9, 11) : rng.Range(2, std::max(depth, 2));
      im.pixels =
          testsupport::RandomPixels(rng, n, std::min(1 << depth, 1 << std::min(im.minCodeSize, 8)));
    } else if (kind < 70) {  // codes that go wrong now and then
      im.minCodeSize = rng.OneIn(6) ? rng.Range(0, 11) : rng.Range(2, 8);
      im.useRawCodes = true;
      im.rawCodes =
          RandomCodes(rng, im.minCodeSize, big ? 6000 : rng.Range(0, static_cast<int>(n) + 10));
    } else if (kind < 80) {  // codes of random widths: any bit stream
      im.minCodeSize = rng.Range(0, 11);
      im.useRawCodes = true;
      for (int k = rng.Range(0, 200); k > 0; --k) {
        im.rawWidths.push_back(static_cast<uint8_t>(rng.Range(1, 12)));
        im.rawCodes.push_back(static_cast<uint16_t>(rng.Below(1 << im.rawWidths.back())));
      }
    } else if (kind < 92) {  // random bytes after the minimum code size
      im.minCodeSize = rng.Range(0, 11);
      im.useRawData = true;
      for (int k = rng.Range(0, 400); k > 0; --k)
        im.rawData.push_back(static_cast<uint8_t>(rng.Next()));
    } else {  // a minimum code size that is refused
      im.minCodeSize = rng.OneIn(2) ? 12 : rng.Range(12, 255);
      im.useRawData = true;
      im.rawData = {0x04, 0x10, 0x20};
    }
    if (rng.OneIn(10)) im.terminator = false;
    if (rng.OneIn(10)) im.afterData = {static_cast<uint8_t>(rng.Range(1, 3)), 0x3B, 0x2C, 0x00};
    f.images.push_back(im);
  }
  return f;
}

std::string Hex(const Bytes& b) {
  std::string s;
  char x[4];
  for (uint8_t c : b) {
    std::snprintf(x, sizeof x, "%02X ", c);
    s += x;
  }
  return s;
}

TEST(LzwPaths, FastAndLiteralAgreeOnRandomStreams) {
  Rng rng{0x5EED1234};
  int failures = 0, messages = 0;
  for (int n = 0; n < 3000 && failures == 0; ++n) {
    Bytes file = gifwriter::Write(RandomFile(rng));
    if (rng.OneIn(10)) file.resize(rng.Range(13, static_cast<int>(file.size())));  // cut short
    const testsupport::Decoded fast = testsupport::DecodeFile(file, DecodeImage);
    const testsupport::Decoded literal = testsupport::DecodeFile(file, DecodeImageLiteral);
    SCOPED_TRACE("stream " + std::to_string(n) + ": " +
                 (file.size() <= 400 ? Hex(file) : "(long)"));
    EXPECT_EQ(fast.text, literal.text);
    EXPECT_EQ(fast.status, literal.status);
    EXPECT_EQ(fast.images, literal.images);
    EXPECT_EQ(fast.end.cmdcode, literal.end.cmdcode);
    EXPECT_EQ(fast.end.stop, literal.end.stop);
    EXPECT_EQ(fast.position, literal.position);
    EXPECT_TRUE(SameStore(fast.store, literal.store));
    failures += HasFailure();
    messages += fast.text.find("Corrupt") != std::string::npos ||
                fast.text.find("I/O") != std::string::npos;
  }
  // The streams must reach the failure paths, not only the clean ones.
  EXPECT_GT(messages, 300);
}

// The rows of a store's first image are written straight into the store when they are
// wide enough: the bytes past each row's end, the gap before the next row, the rows
// below the image and whatever the data leaves unwritten must come out as the literal
// path leaves them. Wide pictures of every sort: offsets, gaps, images wider than the
// screen or reaching below it, interlaced, a second image, cut short, corrupt, surplus
// indices, flat areas whose strings cross the rows' ends, 1-byte sub-blocks.
TEST(LzwPaths, FastAndLiteralAgreeOnWidePictures) {
  Rng rng{0x1DE4};
  int failures = 0;
  for (int n = 0; n < 160 && failures == 0; ++n) {
    gifwriter::File f;
    // The first few are tall enough for flat strings longer than a row, the next few
    // for rows of runs that fill the table.
    f.width = static_cast<uint16_t>(n < 8 ? rng.Range(1023, 1060) : rng.Range(1023, 1700));
    f.height = static_cast<uint16_t>(n < 8    ? rng.Range(1100, 1200)
                                     : n < 16 ? rng.Range(100, 300)
                                              : rng.Range(8, 40));
    const int depth = rng.Range(1, 8);
    f.globalMap = gifwriter::RandomMap(1 << depth, rng.Next());
    std::string what = std::to_string(f.width) + "x" + std::to_string(f.height);
    for (int images = rng.OneIn(5) ? 2 : 1; images > 0; --images) {
      gifwriter::Image im;
      const int shape = rng.Below(6);
      im.width = shape == 0   ? static_cast<uint16_t>(f.width + 1)  // the last column too
                 : shape == 1 ? static_cast<uint16_t>(rng.Range(1024, f.width))
                 : shape == 2 ? static_cast<uint16_t>(f.width + rng.Range(1, 30))  // clipped
                              : f.width;
      im.left = static_cast<uint16_t>(shape == 1 ? rng.Range(0, f.width - im.width) : 0);
      im.height = static_cast<uint16_t>(shape == 3 ? rng.Range(1, f.height + 20) : f.height);
      im.top = static_cast<uint16_t>(shape == 3 ? rng.Range(0, f.height / 2) : 0);
      im.interlaced = rng.OneIn(6);
      im.clearPolicy =
          rng.OneIn(3) ? gifwriter::ClearPolicy::kNever : gifwriter::ClearPolicy::kWhenFull;
      im.subBlockSizes = {rng.OneIn(6) ? 1 : rng.Range(2, 255)};
      const size_t count = static_cast<size_t>(im.width) * im.height;
      // Flat in a colour other than 0, so that a byte written past the data shows; or
      // rows of runs, most rows like the one above (long strings that come back).
      if (n < 8 || rng.OneIn(4)) {
        im.pixels.assign(count, 1);
      } else if (n < 16 || rng.OneIn(3)) {
        std::vector<uint8_t> rowPixels(im.width);
        for (uint16_t y = 0; y < im.height; ++y) {
          if (y == 0 || rng.OneIn(4)) {
            for (size_t x = 0; x < rowPixels.size();) {
              const uint8_t v = static_cast<uint8_t>(rng.Below(1 << depth));
              for (int run = rng.Range(20, 400); run > 0 && x < rowPixels.size(); --run)
                rowPixels[x++] = v;
            }
          }
          im.pixels.insert(im.pixels.end(), rowPixels.begin(), rowPixels.end());
        }
      } else {
        im.pixels = RandomPixels(rng, count, 1 << depth);
      }
      what += " | " + std::to_string(im.width) + "x" + std::to_string(im.height) + " at " +
              std::to_string(im.left) + "," + std::to_string(im.top) +
              (im.interlaced ? " interlaced" : "") + " sub-block " +
              std::to_string(im.subBlockSizes[0]);
      f.images.push_back(im);
    }
    Bytes file = gifwriter::Write(f);
    const size_t firstData = 13 + 3 * (size_t{1} << depth) + 10;  // its minimum code size
    const int damage = rng.Below(8);
    if (damage == 0) {  // cut short
      file.resize(static_cast<size_t>(
          rng.Range(static_cast<int>(firstData), static_cast<int>(file.size()))));
      what += " cut to " + std::to_string(file.size());
    } else if (damage == 1) {  // corrupt codes
      for (int k = rng.Range(1, 4); k > 0; --k)
        file[static_cast<size_t>(
            rng.Range(static_cast<int>(firstData) + 1, static_cast<int>(file.size()) - 2))] ^=
            static_cast<uint8_t>(rng.Range(1, 255));
      what += " corrupt";
    } else if (damage == 2 && f.images[0].height > 1) {  // the first image declared lower
      file[firstData - 3] = static_cast<uint8_t>(f.images[0].height / 2);
      file[firstData - 2] = 0;
      what += " surplus indices";
    }
    const testsupport::Decoded fast = testsupport::DecodeFile(file, DecodeImage);
    const testsupport::Decoded literal = testsupport::DecodeFile(file, DecodeImageLiteral);
    SCOPED_TRACE("picture " + std::to_string(n) + ": " + what);
    EXPECT_EQ(fast.text, literal.text);
    EXPECT_EQ(fast.status, literal.status);
    EXPECT_EQ(fast.position, literal.position);
    EXPECT_TRUE(SameStore(fast.store, literal.store));
    failures += HasFailure();
  }
}

// Large pictures of bands of flat rectangles (long strings that come back, copied from
// where they were written before) between bands of noise (short strings only): rows
// as wide as the buffer's chunk and wider, narrow and tall, sequential and interlaced,
// with and without clear codes, a second image at an offset on the tables the first
// left, cut short inside the data, and megabytes of flat output in one image.
TEST(LzwPaths, FastAndLiteralAgreeWhereLongStringsComeBack) {
  struct Case {
    const char* what;
    uint16_t width, height;
    bool interlaced;
    gifwriter::ClearPolicy clear;
    int noiseOneIn;  // a band is noise one time in this many; 0: never
    size_t cut;      // bytes of the file kept; 0: all
  };
  const gifwriter::ClearPolicy kWhenFull = gifwriter::ClearPolicy::kWhenFull;
  const gifwriter::ClearPolicy kNever = gifwriter::ClearPolicy::kNever;
  const Case cases[] = {
      {"1024 by 1024", 1024, 1024, false, kWhenFull, 3, 0},
      {"interlaced", 1024, 1024, true, kWhenFull, 3, 0},
      {"never clearing", 1024, 1024, false, kNever, 3, 0},
      {"rows a little shorter than the ring", 16300, 160, false, kWhenFull, 4, 0},
      {"rows as long as the ring", 16384, 120, false, kWhenFull, 4, 0},
      {"rows a little longer than the ring", 16420, 120, false, kNever, 0, 0},
      {"narrow and tall", 97, 8000, false, kWhenFull, 3, 0},
      {"cut inside the data", 1024, 1024, false, kWhenFull, 3, 20000},
      {"flat, more output than the ageing step", 2048, 2600, false, kWhenFull, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rng rng{0xF1A7u + c.width + c.height};
    const auto picture = [&](uint16_t width, uint16_t height) {
      std::vector<uint8_t> pixels;
      pixels.reserve(size_t{width} * height);
      for (int row = 0; row < height;) {
        const int band = rng.Range(1, 200);
        const bool noisy = c.noiseOneIn != 0 && rng.OneIn(c.noiseOneIn);
        // A flat band: a few rectangles of their own colour across it.
        std::vector<int> edges = {0, width};
        for (int k = rng.Range(0, 5); k > 0; --k) edges.push_back(rng.Range(0, width));
        std::sort(edges.begin(), edges.end());
        std::vector<uint8_t> colours;
        for (size_t k = 0; k < edges.size(); ++k)
          colours.push_back(static_cast<uint8_t>(rng.Below(16)));
        for (int r = 0; r < band && row < height; ++r, ++row) {
          size_t part = 0;
          for (int x = 0; x < width; ++x) {
            while (x >= edges[part + 1]) ++part;
            pixels.push_back(noisy ? static_cast<uint8_t>(rng.Below(16)) : colours[part]);
          }
        }
      }
      return pixels;
    };
    gifwriter::File f;
    f.width = c.width;
    f.height = c.height;
    f.globalMap = gifwriter::RandomMap(16, 7);
    gifwriter::Image im;
    im.width = c.width;
    im.height = c.height;
    im.interlaced = c.interlaced;
    im.clearPolicy = c.clear;
    im.pixels = picture(c.width, c.height);
    f.images.push_back(im);
    // The second image starts on the first one's tables, without a clear code.
    gifwriter::Image second = im;
    second.left = static_cast<uint16_t>(c.width / 3);
    second.top = static_cast<uint16_t>(c.height / 4);
    second.width = static_cast<uint16_t>(c.width - second.left);
    second.height = static_cast<uint16_t>(c.height / 2);
    second.clearAtStart = false;
    second.pixels = picture(second.width, second.height);
    f.images.push_back(second);
    Bytes file = gifwriter::Write(f);
    if (c.cut != 0) file.resize(c.cut);
    const testsupport::Decoded fast = testsupport::DecodeFile(file, DecodeImage);
    const testsupport::Decoded literal = testsupport::DecodeFile(file, DecodeImageLiteral);
    EXPECT_EQ(fast.text, literal.text);
    EXPECT_EQ(fast.status, literal.status);
    EXPECT_EQ(fast.position, literal.position);
    EXPECT_TRUE(SameStore(fast.store, literal.store));
  }
}

// Found by the fuzzer: a wide picture cut short a little after its last row written in
// place, when the rest of its rows go through the buffer (near the store's end); the
// bytes the last row's writes left past the ones moved to the next row must be 0 again.
TEST(LzwPaths, CutShortAfterTheRowsWrittenInPlace) {
  const Bytes file = {
      0x47, 0x49, 0x46, 0x38, 0x37, 0x61, 0x4C, 0x04, 0x28, 0x00, 0x83, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x33, 0x33, 0x33, 0x44, 0x44, 0x44, 0x55, 0x55,
      0x55, 0x66, 0x66, 0x66, 0x77, 0x77, 0x77, 0x88, 0x88, 0x88, 0x99, 0x99, 0x99, 0xAA, 0xAA,
      0xAA, 0xBB, 0xBB, 0xBB, 0xCC, 0xCC, 0xCC, 0xDD, 0xDD, 0xDD, 0xEE, 0xEE, 0xEE, 0xFF, 0xFF,
      0xFF, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x4C, 0x04, 0x28, 0x00, 0x00, 0x04, 0xFF, 0xB0, 0xC8,
      0x49, 0xAB, 0xBD, 0x38, 0xEB, 0xCD, 0xBB, 0xFF, 0x60, 0x28, 0x8E, 0x64, 0x69, 0x9E, 0x68,
      0xAA, 0xAE, 0x6C, 0xEB, 0xBE, 0x70, 0x2C, 0xCF, 0x74, 0x6D, 0xDF, 0x78, 0xAE, 0xEF, 0x7C,
      0xEF, 0xFF, 0xC0, 0xA0, 0x70, 0x48, 0x2C, 0x1A, 0x8F, 0xC8, 0xA4, 0x72, 0xC9, 0x6C, 0x3A,
      0x9F, 0xD0, 0xA8, 0x74, 0x4A, 0xAD, 0x5A, 0xAF, 0xD8, 0xAC, 0x76, 0xCB, 0xED, 0x7A, 0xBF,
      0xE0, 0xB0, 0x78, 0x4C, 0x2E, 0x9B, 0x2F, 0xE8, 0xB4, 0x7A, 0xCD, 0x6E, 0xBB, 0xDF, 0xF0,
      0xB8, 0x7C, 0x4E, 0xAF, 0xDB, 0xEF, 0xF8, 0xBC, 0x7E, 0xCF, 0xEF, 0xFB, 0xFF, 0x80, 0x81,
      0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x90,
      0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
      0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE,
      0xAF, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD,
      0xBE, 0xBF, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC,
      0xCD, 0xCE, 0xCF, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB,
      0xDC, 0xDD, 0xDE, 0xDF, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA,
      0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9,
      0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF, 0x00, 0x03, 0x0A, 0x1C, 0x48, 0xB0, 0xA0, 0xC1, 0x83,
      0x08, 0x13, 0x2A, 0x5C, 0xC8, 0xB0, 0xA1, 0xC3, 0x87, 0x10, 0x23, 0x4A, 0x9C, 0x48, 0xB1,
      0xA2, 0xC5, 0x8B, 0x18, 0x31, 0x6A, 0xDC, 0xC8, 0xB1, 0xA3, 0xC7, 0x8F, 0x20, 0x1E, 0x43,
      0x8A, 0x97, 0x30, 0x63, 0xCA, 0x9C, 0x49, 0xB3, 0xA6, 0xCD, 0x9B, 0x38, 0x79, 0x44, 0x00,
      0x00, 0x3B,
  };
  const testsupport::Decoded fast = testsupport::DecodeFile(file, DecodeImage);
  const testsupport::Decoded literal = testsupport::DecodeFile(file, DecodeImageLiteral);
  EXPECT_EQ(fast.text, literal.text);
  EXPECT_NE(fast.text.find("I/O Error during decompression"), std::string::npos);
  EXPECT_EQ(fast.position, literal.position);
  EXPECT_TRUE(SameStore(fast.store, literal.store));
}

}  // namespace
