// Colour maps read through ReadStreamHeader and DoImage on in-memory streams: the grey
// ramp, the bytes a map takes from the file, and entries kept from earlier maps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gif/gif.h"
#include "tests/support/decode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Signature and a 1 by 1 screen descriptor with the given gd_ColInfo.
Bytes Header(uint8_t colInfo) {
  return {'G',     'I', 'F', '8', '7', 'a', 1, 0, 1, 0,  // gd_Width 1, gd_Height 1
          colInfo, 0,   0};  // gd_ColInfo, gd_BackGround, gd_PixelAspect
}

// n map entries, entry i = (i + seed, 2i + seed, 255 - i - seed) modulo 256.
std::vector<RGB> Map(int n, int seed) {
  std::vector<RGB> m(n);
  for (int i = 0; i < n; ++i)
    m[i] = RGB{static_cast<uint8_t>(i + seed), static_cast<uint8_t>(2 * i + seed),
               static_cast<uint8_t>(255 - i - seed)};
  return m;
}

void Append(Bytes& b, const std::vector<RGB>& m) {
  for (const RGB& e : m) b.insert(b.end(), {e.rgb_Red, e.rgb_Green, e.rgb_Blue});
}

// A 1 by 1 image after its 0x2C introducer: descriptor with id_Info, the local map
// when given, then LZW data that yields index 0.
void AppendImage(Bytes& b, uint8_t info, const std::vector<RGB>& localMap) {
  b.insert(b.end(), {0, 0, 0, 0, 1, 0, 1, 0, info});  // left 0, top 0, 1 by 1, id_Info
  Append(b, localMap);
  // Minimum code size 2, so 3-bit codes: clear 4, index 0, end 5, packed from bit 0:
  // 0x44 = 01'000'100 (4, 0, low bits of 5), 0x01 = the top bit of 5. Then the
  // terminator.
  b.insert(b.end(), {2, 2, 0x44, 0x01, 0x00});
}

bool Same(const RGB& a, const RGB& b) {
  return a.rgb_Red == b.rgb_Red && a.rgb_Green == b.rgb_Green && a.rgb_Blue == b.rgb_Blue;
}

std::string Str(const RGB& e) {
  return "(" + std::to_string(e.rgb_Red) + "," + std::to_string(e.rgb_Green) + "," +
         std::to_string(e.rgb_Blue) + ")";
}

// Checks table[from..to) against want[from..to).
void ExpectEntries(const RGB* table, const std::vector<RGB>& want, int from, int to,
                   const char* what) {
  for (int i = from; i < to; ++i)
    if (!Same(table[i], want[i])) {
      ADD_FAILURE() << what << ": entry " << i << " is " << Str(table[i]) << ", want "
                    << Str(want[i]);
      return;
    }
}

// An in-memory input window and an output stream collected into a string.
struct Streams {
  testsupport::MemWindow input;
  testsupport::MemOut output;
  ByteWindow& in = input.w;
  std::FILE* out = output.f;

  explicit Streams(const Bytes& bytes) : input(bytes) {}
  std::string Out() { return output.Text(); }
};

const char kSigLine[] = "Pictyr Ver 2.0\nSignature = \"GIF87a\", Width = 1, Height = 1\n";

TEST(ColourMaps, GreyRampWhenNoGlobalMap) {
  struct Case {
    uint8_t colInfo;
    int entries;
  };
  // Bits 3 to 6 are not read: 0x78 only decorates the size field.
  for (const Case& c : {Case{0x00, 2}, Case{0x07, 256}, Case{0x7B, 16}}) {
    SCOPED_TRACE("gd_ColInfo " + std::to_string(c.colInfo));
    Bytes file = Header(c.colInfo);
    file.push_back(0x2C);
    Streams s(file);
    auto g = std::make_unique<GifState>();
    for (RGB& e : g->GlobalColourTable) e = RGB{9, 9, 9};  // what the ramp must not touch
    ReadStreamHeader(*g, s.in, s.out);
    EXPECT_EQ(s.Out(), std::string(kSigLine) + "No global colour map supplied, using internal.\n");
    std::vector<RGB> want(256, RGB{9, 9, 9});
    for (int i = 0; i < c.entries; ++i) {
      const uint8_t v = static_cast<uint8_t>(i);
      want[i] = RGB{v, v, v};
    }
    ExpectEntries(g->GlobalColourTable, want, 0, 256, "global table");
    EXPECT_EQ(TakeByte(s.in), 0x2C) << "no byte of the file is taken for a ramp";
  }
}

TEST(ColourMaps, GlobalMapTakesThreeBytesAnEntry) {
  struct Case {
    uint8_t colInfo;
    int entries;
  };
  for (const Case& c : {Case{0x80, 2}, Case{0x81, 4}, Case{0xF7, 256}}) {
    SCOPED_TRACE("gd_ColInfo " + std::to_string(c.colInfo));
    const std::vector<RGB> map = Map(c.entries, 7);
    Bytes file = Header(c.colInfo);
    Append(file, map);
    file.push_back(0x2C);
    Streams s(file);
    auto g = std::make_unique<GifState>();
    ReadStreamHeader(*g, s.in, s.out);
    EXPECT_EQ(s.Out(), std::string(kSigLine) + "Global colour map contains " +
                           std::to_string(c.entries) + " entries.\n");
    std::vector<RGB> want(256, RGB{0, 0, 0});
    for (int i = 0; i < c.entries; ++i) want[i] = map[i];
    ExpectEntries(g->GlobalColourTable, want, 0, 256, "global table");
    EXPECT_EQ(TakeByte(s.in), 0x2C) << "the map took the wrong number of bytes";
  }
}

// The check of the run in progress, and the number of the image it has reached.
std::function<void(GifState&, int)> gCheck;
int gImage = 0;

// The decoding step of RunImages: the image's maps have been read by now, so the check
// looks at them; then the image is decoded.
uint16_t CheckingDecode(GifState& g, ByteWindow& in, std::FILE* out) {
  gCheck(g, ++gImage);
  return DecodeImage(g, in, out);
}

// Runs the stream header and the program's block loop, calling check for each image
// with its number (from 1) once its maps are read. Every image must decode (the loop
// then ends at the trailer or the end of the file).
void RunImages(const Bytes& file, std::function<void(GifState&, int)> check) {
  gCheck = std::move(check);
  gImage = 0;
  const testsupport::Decoded d = testsupport::DecodeFile(file, CheckingDecode);
  gCheck = nullptr;
  EXPECT_EQ(d.status, 0) << d.text;
  EXPECT_EQ(d.end.stop, 0) << d.text;
}

TEST(ColourMaps, SmallerLocalMapKeepsTheRestOfTheEarlierMap) {
  // Global map of 256; image 1 with a local map of 256, image 2 with a local map of 4,
  // image 3 with none (the global map is copied whole), image 4 with a local map of 2.
  const std::vector<RGB> global = Map(256, 0), local1 = Map(256, 100), local2 = Map(4, 50),
                         local4 = Map(2, 200);
  Bytes file = Header(0xF7);
  Append(file, global);
  file.push_back(0x2C);
  AppendImage(file, 0x87, local1);
  file.push_back(0x2C);
  AppendImage(file, 0x81, local2);
  file.push_back(0x2C);
  AppendImage(file, 0x40, {});  // interlaced, no local map
  file.push_back(0x2C);
  AppendImage(file, 0x80, local4);
  file.push_back(0x3B);
  RunImages(file, [&](GifState& g, int n) {
    SCOPED_TRACE("after image " + std::to_string(n));
    const RGB* t = g.LocalColourTable;
    switch (n) {
      case 1: ExpectEntries(t, local1, 0, 256, "local table"); break;
      case 2:
        ExpectEntries(t, local2, 0, 4, "entries from the local map of 4");
        ExpectEntries(t, local1, 4, 256, "entries kept from image 1");
        break;
      case 3: ExpectEntries(t, global, 0, 256, "copy of the global map"); break;
      case 4: {
        ExpectEntries(t, local4, 0, 2, "entries from the local map of 2");
        ExpectEntries(t, global, 2, 256, "entries kept from the global copy");
        break;
      }
    }
    ExpectEntries(g.GlobalColourTable, global, 0, 256, "global table unchanged");
  });
}

TEST(ColourMaps, ImageWithoutMapGetsTheRampSizedByTheScreen) {
  // No global map, size field 1: a ramp of 4. Image 1 brings a local map of 16; image 2
  // has none and takes the 4 ramp entries, keeping entries 4 to 15 of image 1's map.
  const std::vector<RGB> local1 = Map(16, 30);
  Bytes file = Header(0x01);
  file.push_back(0x2C);
  AppendImage(file, 0x83, local1);
  file.push_back(0x2C);
  AppendImage(file, 0x00, {});
  int images = 0;
  RunImages(file, [&](GifState& g, int n) {
    images = n;
    if (n != 2) return;
    std::vector<RGB> want(256, RGB{0, 0, 0});
    for (int i = 0; i < 16; ++i) want[i] = local1[i];
    for (int i = 0; i < 4; ++i) {
      const uint8_t v = static_cast<uint8_t>(i);
      want[i] = RGB{v, v, v};
    }
    ExpectEntries(g.LocalColourTable, want, 0, 256, "local table after image 2");
  });
  EXPECT_EQ(images, 2);
}

}  // namespace
