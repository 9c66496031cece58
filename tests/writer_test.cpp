// The test GIF writer itself: its files decode, through both decoding paths and
// through giflib, to exactly the pixels written, so other tests can trust it.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gif/gif.h"
#include "tests/support/decode.h"
#include "tests/support/giflib_reader.h"
#include "tests/support/randomgif.h"
#include "tests/support/rng.h"
#include "writer/gifwriter.h"

namespace {

using gifwriter::ClearPolicy;

using testsupport::Rng;

// The logical screen as the decoder left it, row by row, gd_Width + 1 columns.
struct Decoded {
  std::vector<uint8_t> screen;
  std::string messages;
  bool ok = false;  // every image returned 0 and the trailer ended the file
};

Decoded DecodeWithPictyr(const std::vector<uint8_t>& bytes, DecodeFn decode) {
  const testsupport::Decoded run = testsupport::DecodeFile(bytes, decode);
  Decoded d;
  d.screen = run.store;
  d.messages = run.text;
  d.ok = run.status == 0 && run.end.cmdcode == 0x3B && run.next == EOF;
  return d;
}

// Each image's raster as giflib decodes it (deinterlaced), or an empty list if
// giflib refuses the file.
std::vector<std::vector<uint8_t>> DecodeWithGiflib(const std::vector<uint8_t>& bytes) {
  testsupport::GiflibMemory m{&bytes, 0};
  int err = 0;
  GifFileType* gif = testsupport::OpenGiflib(m, &err);
  std::vector<std::vector<uint8_t>> rasters;
  if (gif == nullptr) return rasters;
  if (DGifSlurp(gif) == GIF_OK) {
    for (int i = 0; i < gif->ImageCount; ++i) {
      const SavedImage& s = gif->SavedImages[i];
      const size_t n =
          static_cast<size_t>(s.ImageDesc.Width) * static_cast<size_t>(s.ImageDesc.Height);
      rasters.emplace_back(s.RasterBits, s.RasterBits + n);
    }
  }
  DGifCloseFile(gif, &err);
  return rasters;
}

// Decodes the file three ways and compares with the screen and the rasters written.
void ExpectRoundTrip(const gifwriter::File& f, const std::vector<uint8_t>& want) {
  const std::vector<uint8_t> bytes = gifwriter::Write(f);
  for (DecodeFn decode : {DecodeImage, DecodeImageLiteral}) {
    const Decoded have = DecodeWithPictyr(bytes, decode);
    EXPECT_TRUE(have.ok) << have.messages;
    EXPECT_EQ(have.messages.find("Warning"), std::string::npos) << have.messages;
    EXPECT_EQ(have.screen, want);
  }
  const std::vector<std::vector<uint8_t>> rasters = DecodeWithGiflib(bytes);
  ASSERT_EQ(rasters.size(), f.images.size()) << "giflib refused the file";
  for (size_t i = 0; i < rasters.size(); ++i)
    EXPECT_EQ(rasters[i], f.images[i].pixels) << "image " << i;
}

// Random pictures inside their screens (testsupport::MakeRandomGif), whose store is then
// the pixels written.
TEST(GifWriter, RandomPicturesDecodeToThePixelsWritten) {
  Rng rng{20240611};
  for (int n = 0; n < 300; ++n) {
    const testsupport::RandomGif g = testsupport::MakeRandomGif(rng, n % 15 == 0, true);
    const gifwriter::File& f = g.file;
    std::vector<uint8_t> want(static_cast<size_t>(f.height) * (f.width + 1u), 0);
    for (const gifwriter::Image& im : f.images)
      for (size_t y = 0; y < im.height; ++y)
        for (size_t x = 0; x < im.width; ++x)
          want[(im.top + y) * (f.width + 1u) + im.left + x] = im.pixels[y * im.width + x];
    SCOPED_TRACE("file " + std::to_string(n) + g.what);
    ExpectRoundTrip(f, want);
    if (HasFailure()) return;  // one failing file says enough
  }
}

// A table that fills up several times over: with a clear code each time it is full,
// and deferred (one clear at the start, then the full table to the end, 12 bits wide).
TEST(GifWriter, FullTableBothPolicies) {
  Rng rng{7};
  gifwriter::File f;
  f.width = 200;
  f.height = 200;
  f.globalMap = gifwriter::GreyMap(256);
  gifwriter::Image im;
  im.width = f.width;
  im.height = f.height;
  im.pixels.resize(40000);
  for (uint8_t& p : im.pixels) p = static_cast<uint8_t>(rng.Below(256));
  std::vector<uint8_t> want;
  for (size_t y = 0; y < im.height; ++y) {
    want.insert(want.end(), im.pixels.begin() + y * im.width,
                im.pixels.begin() + (y + 1) * im.width);
    want.push_back(0);  // the store's extra column
  }
  for (ClearPolicy policy : {ClearPolicy::kWhenFull, ClearPolicy::kNever}) {
    SCOPED_TRACE(policy == ClearPolicy::kNever ? "deferred clear" : "clear when full");
    const std::vector<uint16_t> codes = gifwriter::Encode(im.pixels, 8, true, policy);
    size_t clears = 0;
    for (uint16_t c : codes) clears += c == 256;
    if (policy == ClearPolicy::kWhenFull) {
      EXPECT_GE(clears, 5u);
    } else {
      EXPECT_EQ(clears, 1u);
      EXPECT_EQ(gifwriter::CodeWidths(codes, 8).back(), 12);
    }
    im.clearPolicy = policy;
    f.images = {im};
    ExpectRoundTrip(f, want);
  }
}

TEST(GifWriter, PackCodesLeastSignificantBitFirst) {
  // Width 3: 0xD1 = 1101'0001 -> codes 1, 2, then bits 6-7 of 0xD1 and bit 0 of 0x03
  // -> 7; bits 1-3 of 0x03 -> 1.
  EXPECT_EQ(gifwriter::PackCodes({1, 2, 7, 1}, {3, 3, 3, 3}), (std::vector<uint8_t>{0xD1, 0x03}));
  // A 12-bit pair fills three bytes exactly.
  EXPECT_EQ(gifwriter::PackCodes({0xABC, 0x123}, {12, 12}),
            (std::vector<uint8_t>{0xBC, 0x3A, 0x12}));
}

TEST(GifWriter, CodeWidthsGrowLikeTheDecoder) {
  // m = 2: the code after a clear makes no entry; the code read after table code 7
  // has been assigned is 4 bits wide; a clear sets the width back to 3.
  EXPECT_EQ(gifwriter::CodeWidths({4, 0, 0, 0, 0, 0, 4, 0, 5}, 2),
            (std::vector<uint8_t>{3, 3, 3, 3, 4, 4, 4, 3, 3}));
  // Without a leading clear the first code is taken like the code after a clear.
  EXPECT_EQ(gifwriter::CodeWidths({0, 0, 0, 0, 5}, 2), (std::vector<uint8_t>{3, 3, 3, 4, 4}));
}

}  // namespace
