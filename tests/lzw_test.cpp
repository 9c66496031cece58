// The code reader and the LZW decoder driven through DoImage on hand-made streams: bit
// order, code-width growth, clear codes, sub-block boundaries, every failure and its
// message, the string-length bound and tables kept across images. Every stream runs
// through the fast path and the literal algorithm, which must agree byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "driver/error.h"
#include "gif/gif.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kUntouched = 0xEE;  // fills the store before a run, so every write shows

struct Code {
  uint16_t value;
  uint8_t width;
};
using Codes = std::vector<Code>;

// Packs codes least significant bit first: the first bit of a code is its lowest.
Bytes Pack(const Codes& codes) {
  Bytes out;
  uint32_t acc = 0;
  int bits = 0;
  for (const Code& c : codes) {
    acc |= static_cast<uint32_t>(c.value) << bits;
    bits += c.width;
    while (bits >= 8) {
      out.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) out.push_back(static_cast<uint8_t>(acc));
  return out;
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

// An image block from its 0x2C introducer: a descriptor at (0, 0) without a local map,
// the minimum code size byte, then `data` as it stands (sub-blocks and what follows).
Bytes Image(uint16_t width, uint16_t height, int m, const Bytes& data) {
  Bytes b = {0x2C, 0, 0, 0, 0, static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
             static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8), 0x00,
             static_cast<uint8_t>(m)};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// The two lines DoImage prints before the data of image number n.
std::string ImageLines(int n, int width, int height) {
  return "Image #" + std::to_string(n) + " encountered.\nXpos from 0 to " +
         std::to_string(width - 1) + ", Ypos from 0 to " + std::to_string(height - 1) +
         ", not interlaced.\n";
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
  g->ImageNumber = 1;
  return g;
}

struct Outcome {
  std::string out;            // everything written, a fatal message included
  std::vector<int> statuses;  // DoImage's result per image; -1 when it ended through ERROR
  int next = EOF;             // the next byte of the input afterwards
  Bytes store;                // the whole store, row after row
};

// Runs DoImage for every 0x2C at the start of the input and after each image that
// returned 0, like the block loop; stops at any other byte, which is left unread.
Outcome RunOn(GifState& g, const Bytes& input, DecodeFn decode) {
  Outcome o;
  Bytes copy = input;
  std::FILE* in = fmemopen(copy.data(), copy.size(), "rb");
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  for (;;) {
    const int c = std::fgetc(in);
    if (c != 0x2C) {
      if (c != EOF) std::ungetc(c, in);
      break;
    }
    int status;
    try {
      status = DoImage(g, in, out, decode);
    } catch (const FatalError& e) {
      std::fputs(e.what(), out);
      status = -1;
    }
    o.statuses.push_back(status);
    if (status != 0) break;
  }
  o.next = std::fgetc(in);
  std::fclose(in);
  std::fclose(out);
  o.out.assign(buf, len);
  std::free(buf);
  for (uint32_t r = 0; r < g.gdesc.gd_Height; ++r)
    o.store.insert(o.store.end(), g.BitPlane[r], g.BitPlane[r] + g.gdesc.gd_Width + 1);
  return o;
}

// Reports the first differing byte of two stores rather than dumping them whole.
::testing::AssertionResult SameStore(const Bytes& have, const Bytes& want) {
  if (have.size() != want.size())
    return ::testing::AssertionFailure() << "store of " << have.size() << " bytes, want " << want.size();
  for (size_t i = 0; i < have.size(); ++i)
    if (have[i] != want[i])
      return ::testing::AssertionFailure() << "store byte " << i << " is " << int{have[i]}
                                           << ", want " << int{want[i]};
  return ::testing::AssertionSuccess();
}

// Runs the input on two fresh states, one through each decoding path; they must agree
// on everything. Returns the fast path's outcome.
Outcome Decode(const Screen& s, const Bytes& input) {
  auto fast = MakeState(s);
  auto literal = MakeState(s);
  Outcome a = RunOn(*fast, input, DecodeImage);
  Outcome b = RunOn(*literal, input, DecodeImageLiteral);
  EXPECT_EQ(a.out, b.out) << "fast and literal paths print different messages";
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
    {{4, 3},    // clear
     {0, 3},    // 0
     {1, 3},    // 1; entry 6 = 0 1
     {6, 3},    // 0 1; entry 7 = 1 0: FreeCode 8, the width becomes 4
     {7, 4},    // 1 0; entry 8 = 0 1 1
     {8, 4},    // 0 1 1; entry 9 = 1 0 0
     {2, 4},    // 2; entry 10
     {3, 4},    // 3; entry 11 = 2 3
     {9, 4},    // 1 0 0; entry 12 = 3 1
     {12, 4},   // 3 1; entry 13 = 1 0 0 3
     {13, 4},   // 1 0 0 3; entry 14 = 3 1 1
     {15, 4},   // FreeCode itself: 1 0 0 3 1; entry 15: the width becomes 5
     {16, 5},   // FreeCode again: 1 0 0 3 1 1
     {5, 5}},   // end
    {0, 1, 0, 1, 1, 0, 0, 1, 1, 2, 3, 1, 0, 0, 3, 1, 1, 0, 0, 3, 1, 0, 0, 3, 1, 1, 0, 0, 3, 1, 1}};

TEST(LzwStreams, WorkedExamplesAndEdgeCases) {
  const std::vector<StreamCase> cases = {
      kGrowthM2,
      {"clear, a root, then FreeCode itself: r, r, r", 4, 2, {{4, 3}, {2, 3}, {6, 3}, {5, 3}}, {2, 2, 2}},
      {"a repeated clear code is no pixel", 4, 2, {{4, 3}, {4, 3}, {1, 3}, {5, 3}}, {1}},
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
  for (const StreamCase& c : cases) Check(c);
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
      const Outcome o = Decode({width, 1, 4}, Image(width, 1, 2, Cat({SubBlocks(Pack(wrong), {255}), {0x00, 0x3B}})));
      EXPECT_FALSE(o.out == ImageLines(1, width, 1) &&
                   SameStore(o.store, RowWith(kGrowthM2.pixels, width + 1u)))
          << "a mis-sized code decodes to the right picture";
    }
  }
}

}  // namespace
