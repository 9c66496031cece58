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

TEST(GifWriter, RandomPicturesDecodeToThePixelsWritten) {
  Rng rng{20240611};
  for (int n = 0; n < 300; ++n) {
    gifwriter::File f;
    const bool big = n % 15 == 0;  // enough codes to fill the table
    f.width = static_cast<uint16_t>(big ? rng.Range(150, 220) : rng.Range(1, 60));
    f.height = static_cast<uint16_t>(big ? rng.Range(100, 150) : rng.Range(1, 40));
    const int globalDepth = rng.Range(1, 8);
    f.globalMap = gifwriter::RandomMap(1 << globalDepth, rng.Next());
    std::vector<uint8_t> want(static_cast<size_t>(f.height) * (f.width + 1u), 0);
    std::string what = "file " + std::to_string(n);

    const int images = big ? 1 : rng.Range(1, 3);
    for (int i = 0; i < images; ++i) {
      gifwriter::Image im;
      im.width = static_cast<uint16_t>(big ? f.width : rng.Range(1, f.width));
      im.height = static_cast<uint16_t>(big ? f.height : rng.Range(1, f.height));
      im.left = static_cast<uint16_t>(rng.Range(0, f.width - im.width));
      im.top = static_cast<uint16_t>(rng.Range(0, f.height - im.height));
      im.interlaced = rng.Below(3) == 0;
      int depth = globalDepth;
      if (rng.Below(3) == 0) {
        depth = rng.Range(1, 8);
        im.localMap = gifwriter::RandomMap(1 << depth, rng.Next());
      }
      // From the map's depth down to 2 (the roots are then the codes below the clear
      // code, so the pixels stay below it).
      im.minCodeSize = rng.Range(2, std::max(depth, 2));
      im.clearAtStart = rng.Below(4) != 0;
      im.clearPolicy = rng.Below(2) ? ClearPolicy::kWhenFull : ClearPolicy::kNever;
      im.subBlockSizes.clear();
      for (int k = rng.Range(1, 3); k > 0; --k) im.subBlockSizes.push_back(rng.Range(1, 255));
      const int limit = std::min(1 << depth, 1 << im.minCodeSize);
      im.pixels = testsupport::RandomPixels(rng, static_cast<size_t>(im.width) * im.height, limit);
      for (size_t y = 0; y < im.height; ++y)
        for (size_t x = 0; x < im.width; ++x)
          want[(im.top + y) * (f.width + 1u) + im.left + x] = im.pixels[y * im.width + x];
      what += " | " + std::to_string(im.width) + "x" + std::to_string(im.height) + " at " +
              std::to_string(im.left) + "," + std::to_string(im.top) +
              " m=" + std::to_string(im.minCodeSize) + " map=" + std::to_string(1 << depth) +
              (im.interlaced ? " interlaced" : "") + (im.clearAtStart ? "" : " no-leading-clear") +
              (im.clearPolicy == ClearPolicy::kNever ? " deferred-clear" : "") + " sub-block " +
              std::to_string(im.subBlockSizes[0]);
      f.images.push_back(im);
    }
    SCOPED_TRACE(what);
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
