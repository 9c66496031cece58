// giflib as an independent decoder: random pictures from the test writer and every
// GIF87a file of the shared corpus must leave the same colour indices in pictyr's
// picture store as giflib's raster lines placed on a screen of the same shape.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/error.h"
#include "gif/gif.h"
#include "tests/support/decode.h"
#include "tests/support/giflib_reader.h"
#include "tests/support/randomgif.h"
#include "tests/support/rng.h"
#include "tests/support/runbinary.h"
#include "writer/gifwriter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A screen of (width + 1) by height colour indices, as the picture store is laid out
// (the column at `width` belongs to it), all 0 at start like a fresh store.
struct Screen {
  uint32_t width = 0, height = 0;
  Bytes px;
  std::vector<bool> known;  // the pixels giflib delivered (in whole lines)
  void Resize(uint32_t w, uint32_t h) {
    width = w;
    height = h;
    px.assign(static_cast<size_t>(w + 1) * h, 0);
    known.assign(px.size(), false);
  }
  // The store's rule for an image reaching beyond it: such pixels are dropped.
  void Put(uint32_t col, uint32_t row, uint8_t v) {
    if (row >= height || col > width) return;
    px[row * (width + 1) + col] = v;
    known[row * (width + 1) + col] = true;
  }
};

struct GiflibResult {
  Screen screen;
  std::vector<Bytes> afterImage;  // the screen after each image whose every line decoded
  std::string error;              // why giflib stopped early, "" when it reached the trailer
};

// Decodes line by line with giflib's low-level calls. DGifSlurp keeps an interlaced
// image's lines in stream order (it does not de-interlace), and so do these calls:
// the lines are put in their rows here. Extensions are skipped.
GiflibResult DecodeWithGiflib(const Bytes& file) {
  GiflibResult res;
  testsupport::GiflibMemory memory{&file, 0};
  int err = 0;
  GifFileType* gif = testsupport::OpenGiflib(memory, &err);
  if (gif == nullptr) {
    res.error = std::string("open: ") + GifErrorString(err);
    return res;
  }
  res.screen.Resize(static_cast<uint32_t>(gif->SWidth), static_cast<uint32_t>(gif->SHeight));
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
      res.error = std::string("record type: ") + GifErrorString(gif->Error);
      break;
    }
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) {
        res.error = "extension";
        break;
      }
      while (ext != nullptr && DGifGetExtensionNext(gif, &ext) != GIF_ERROR) {
      }
      if (ext != nullptr) {
        res.error = "extension data";
        break;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) {
      res.error = std::string("image descriptor: ") + GifErrorString(gif->Error);
      break;
    }
    const GifImageDesc d = gif->Image;
    const std::vector<uint32_t> rows =
        d.Interlace ? gifwriter::InterlaceOrder(static_cast<uint32_t>(d.Height))
                    : std::vector<uint32_t>();
    Bytes line(static_cast<size_t>(d.Width) + 1);
    int y = 0;
    for (; y < d.Height; ++y) {
      if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) {
        res.error = "line " + std::to_string(y) + " of image " +
                    std::to_string(res.afterImage.size() + 1) + ": " + GifErrorString(gif->Error);
        break;
      }
      const uint32_t row =
          static_cast<uint32_t>(d.Top) + (d.Interlace ? rows[y] : static_cast<uint32_t>(y));
      for (int x = 0; x < d.Width; ++x)
        res.screen.Put(static_cast<uint32_t>(d.Left + x), row, line[x]);
    }
    if (y < d.Height) break;
    res.afterImage.push_back(res.screen.px);
  }
  DGifCloseFile(gif, &err);
  return res;
}

struct PictyrResult {
  Screen screen;
  std::vector<Bytes> afterImage;  // the store after each image that returned 0
  std::vector<int> statuses;      // DoImage's result per image; -1 after a fatal error
  std::string out;
};

Bytes StoreBytes(const GifState& g) {
  Bytes b;
  for (uint32_t r = 0; r < g.gdesc.gd_Height; ++r)
    b.insert(b.end(), g.BitPlane[r], g.BitPlane[r] + g.gdesc.gd_Width + 1);
  return b;
}

// The stream header and then DoImage for every image. Unlike the program's block loop
// this walk skips extension blocks (introducer, label, sub-blocks), so that the images
// after one are compared too; any other byte ends it.
PictyrResult DecodeWithPictyr(const Bytes& file) {
  PictyrResult res;
  testsupport::MemWindow memIn(file);
  testsupport::MemOut memOut;
  ByteWindow& in = memIn.w;
  std::FILE* out = memOut.f;
  auto g = std::make_unique<GifState>();
  try {
    ReadStreamHeader(*g, in, out);
    AllocateStore(*g);
    g->ImageNumber = 1;
    for (int c = TakeByte(in); c == 0x2C || c == 0x21; c = TakeByte(in)) {
      if (c == 0x21) {
        TakeByte(in);  // the label
        for (int n = TakeByte(in); n > 0; n = TakeByte(in))
          for (; n > 0; --n) TakeByte(in);
        continue;
      }
      res.statuses.push_back(DoImage(*g, in, out));
      if (res.statuses.back() != 0) break;
      res.afterImage.push_back(StoreBytes(*g));
    }
  } catch (const FatalError& e) {
    std::fputs(e.what(), out);
    res.statuses.push_back(-1);
  }
  res.out = memOut.Text();
  if (g->BitPlane != nullptr) {
    res.screen.Resize(g->gdesc.gd_Width, g->gdesc.gd_Height);
    res.screen.px = StoreBytes(*g);
    FreeStore(*g);
  }
  return res;
}

// Compares the whole screens, or (onlyKnown) only the pixels giflib delivered.
::testing::AssertionResult SameScreen(const Screen& have, const Screen& want, bool onlyKnown) {
  if (have.width != want.width || have.height != want.height)
    return ::testing::AssertionFailure() << "screen " << have.width << "x" << have.height
                                         << ", giflib's " << want.width << "x" << want.height;
  size_t compared = 0;
  for (size_t i = 0; i < have.px.size(); ++i) {
    if (onlyKnown && !want.known[i]) continue;
    ++compared;
    if (have.px[i] != want.px[i])
      return ::testing::AssertionFailure()
             << "pixel at column " << i % (have.width + 1) << ", row " << i / (have.width + 1)
             << " is " << int{have.px[i]} << ", giflib's " << int{want.px[i]};
  }
  return ::testing::AssertionSuccess() << compared << " pixels compared";
}

// Every image decoded by both, and the screen after each the same as giflib's.
void ExpectSameImages(const PictyrResult& have, const GiflibResult& want) {
  EXPECT_EQ(want.error, "") << "giflib failed on a file expected to be valid";
  EXPECT_EQ(have.statuses, std::vector<int>(want.afterImage.size(), 0)) << have.out;
  Screen a = have.screen, b = want.screen;
  for (size_t k = 0; k < std::min(have.afterImage.size(), want.afterImage.size()); ++k) {
    SCOPED_TRACE("after image " + std::to_string(k + 1));
    a.px = have.afterImage[k];
    b.px = want.afterImage[k];
    EXPECT_TRUE(SameScreen(a, b, false));
  }
}

using testsupport::Rng;

// Random pictures: several images per screen, overlapping and reaching past its edges
// (testsupport::MakeRandomGif).
TEST(GiflibOracle, RandomPictures) {
  Rng rng{0xC0FFEE};
  for (int n = 0; n < 300; ++n) {
    const testsupport::RandomGif g = testsupport::MakeRandomGif(rng, n % 20 == 0, false);
    SCOPED_TRACE("picture " + std::to_string(n) + g.what);
    const Bytes file = gifwriter::Write(g.file);
    const GiflibResult want = DecodeWithGiflib(file);
    const PictyrResult have = DecodeWithPictyr(file);
    ASSERT_EQ(want.afterImage.size(), g.file.images.size())
        << "giflib refused a valid picture: " << want.error;
    ExpectSameImages(have, want);
    if (HasFailure()) return;  // one failing picture says enough
  }
}

// How a corpus file is compared. Every file not listed must decode to exactly giflib's
// screen, both decoders reaching its end.
enum class Compare {
  kKnownPixels,  // the file is corrupt or cut short: the pixels giflib delivered in
                 // whole lines before it stopped must match; the rest is not compared
  kSkip,         // nothing to compare (the reason is given)
};
struct Expectation {
  Compare compare;
  const char* reason;
  const char* pictyrSays;  // the decoder message pictyr's output ends with ("" for none)
};

// clang-format off
const std::map<std::string, Expectation> kCorpusExceptions = {
    {"gdkpixbuf-bug785973-truncated-huge.gif",
     {Compare::kSkip, "its 65308 by 65386 screen needs a store of over 4 GB", ""}},
    {"imagetestsuite-ee6d1133f9264dc6467990e53d0bf104.gif",
     {Compare::kKnownPixels,
      "the end code comes before the data end and a sub-block count is wrong: pictyr stops at the end "
      "code, giflib reads on and runs out of bytes in the last line",
      "Warning:  Unaligned packet.\n"}},
    {"safelibs-cve-2005-2974-partial-treescap.gif",
     {Compare::kKnownPixels, "cut short in its first sub-block: neither decoder delivers a pixel",
      "\nI/O Error during decompression.\n"}},
    {"libnsgif-lzwof.gif",
     {Compare::kKnownPixels, "a looping chain: giflib refuses the first line, pictyr stops at the string stack",
      "\nCorrupt GIF file (OutCount)\n"}},
    {"libnsgif-lzwoob.gif",
     {Compare::kKnownPixels, "minimum code size 12: refused by both", "\nCorrupt GIF file (CodeSize)\n"}},
    {"imagegif-issue-96-small-codesize.gif",
     {Compare::kKnownPixels, "a zero-size image without data on a zero-height screen: giflib takes what "
                             "follows for records",
      "\nI/O Error during decompression.\n"}},
    {"safelibs-cve-2019-15133-zero-height-treescap.gif",
     {Compare::kKnownPixels, "image height 0: giflib takes the image's data for records; pictyr decodes "
                             "them and places nothing",
      "not interlaced.\n"}},
    {"filescraper-invalid_1987a_truncated.gif",
     {Compare::kKnownPixels, "its map is cut short, so every record is misaligned: no image for either",
      "Global colour map contains 64 entries.\n"}},
    {"imagers-zero-loop-count.gif",
     {Compare::kKnownPixels, "no image: the header and two stray bytes", "No global colour map supplied, using internal.\n"}},
};
// clang-format on

TEST(GiflibOracle, EveryCorpusFile) {
  const std::string dir = testsupport::CorpusDir();
  if (dir.empty()) GTEST_SKIP() << "SKIPPED: the shared corpus (../shared/corpus) is not present";
  const std::vector<std::string> names = testsupport::CorpusFiles(dir);
  int exact = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string bytes = testsupport::ReadFileBytes(dir + "/" + name);
    if (bytes.compare(0, 6, "GIF87a") != 0) continue;
    const auto it = kCorpusExceptions.find(name);
    if (it != kCorpusExceptions.end() && it->second.compare == Compare::kSkip) continue;
    const Bytes file(bytes.begin(), bytes.end());
    const GiflibResult want = DecodeWithGiflib(file);
    const PictyrResult have = DecodeWithPictyr(file);
    if (it == kCorpusExceptions.end()) {
      ExpectSameImages(have, want);
      ++exact;
    } else {
      EXPECT_TRUE(SameScreen(have.screen, want.screen, true)) << it->second.reason;
      const std::string says = it->second.pictyrSays;
      EXPECT_TRUE(have.out.size() >= says.size() &&
                  have.out.compare(have.out.size() - says.size(), says.size(), says) == 0)
          << have.out;
    }
  }
  EXPECT_GE(exact, 25) << "fewer valid corpus files than expected were compared";
}

// Two regression files named for what they showed: a minimum code size below the
// map's depth (Tk's deferred clear code file, two images) and an index beyond a small
// map. Both must match giflib exactly, every image.
TEST(GiflibOracle, RootsBoundedByTheClearCode) {
  const std::string dir = testsupport::CorpusDir();
  if (dir.empty()) GTEST_SKIP() << "SKIPPED: the shared corpus (../shared/corpus) is not present";
  struct Case {
    const char* file;
    int images;
  };
  for (const Case& c : {Case{"tk-deferredclearcode.gif", 2}, Case{"imager-badindex.gif", 1}}) {
    SCOPED_TRACE(c.file);
    const std::string bytes = testsupport::ReadFileBytes(dir + "/" + c.file);
    ASSERT_FALSE(bytes.empty());
    const Bytes file(bytes.begin(), bytes.end());
    const GiflibResult want = DecodeWithGiflib(file);
    ASSERT_EQ(want.afterImage.size(), static_cast<size_t>(c.images)) << want.error;
    ExpectSameImages(DecodeWithPictyr(file), want);
  }
}

Bytes FromHex(const std::string& hex) {
  Bytes b;
  for (size_t k = 0; k + 1 < hex.size(); k += 2)
    b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(k, 2), nullptr, 16)));
  return b;
}

// A picture of one image given by its codes (minimum code size 2, a map of 4 grey
// entries), each written at the width the decoder has for it.
Bytes ByCodes(uint16_t width, uint16_t height, std::vector<uint16_t> codes) {
  gifwriter::Image im;
  im.width = width;
  im.height = height;
  im.minCodeSize = 2;
  im.useRawCodes = true;
  im.rawCodes = std::move(codes);
  gifwriter::File f;
  f.width = width;
  f.height = height;
  f.globalMap = gifwriter::GreyMap(4);
  f.images.push_back(im);
  return gifwriter::Write(f);
}

// 1024 by 8184 of index 1, a store that ends 8 bytes before the end of its mapping. Its
// codes: a clear, the root 1, then 6, 7, ... 4095 (every string one byte longer than
// the one before, so that code c stands for c - 4 bytes), then `tail` (codes of that
// table), then 4095 (the longest string, 4091 bytes) until the picture is full.
constexpr uint16_t kFlatWidth = 1024, kFlatHeight = 8184;

std::vector<uint16_t> FlatRamp() {
  std::vector<uint16_t> codes = {4, 1};
  for (uint16_t c = 6; c <= 4095; ++c) codes.push_back(c);
  return codes;
}

size_t PixelsOf(const std::vector<uint16_t>& codes) {
  size_t n = 0;
  for (uint16_t c : codes) n += c == 4 ? 0 : c < 4 ? 1 : c - 4u;
  return n;
}

Bytes FlatToTheStoresEnd(const std::vector<uint16_t>& tail) {
  std::vector<uint16_t> codes = FlatRamp();
  codes.insert(codes.end(), tail.begin(), tail.end());
  for (size_t n = PixelsOf(codes); n < size_t{kFlatWidth} * kFlatHeight; n += 4091)
    codes.push_back(4095);
  codes.push_back(5);
  return ByCodes(kFlatWidth, kFlatHeight, codes);
}

// The tail that puts 160 strings of 8 bytes (code 12, 12 bits now that the table is
// full) across the end of row 8178 (six rows above the last), followed by one of 4091, all
// in one sub-block: roots 1 first, until the strings of 8 start where a sub-block does
// (the decoder looks at its buffer there, and after a string longer than 8) and end more
// than a thousand bytes past the row's end.
std::vector<uint16_t> EightsAcrossRow8178() {
  const std::vector<uint16_t> ramp = FlatRamp();
  size_t bits = 0;
  for (uint8_t w : gifwriter::CodeWidths(ramp, 2)) bits += w;
  constexpr int kEights = 160;
  const size_t rowEnd = size_t{8179} * kFlatWidth;  // in the image's pixels
  size_t at = PixelsOf(ramp);
  std::vector<uint16_t> tail;
  while (bits % (255 * 8) >= 12 || at + kEights * 8 < rowEnd + 1100) {
    tail.push_back(1);
    bits += 12;
    ++at;
  }
  EXPECT_LE(at, rowEnd) << "the strings of 8 begin past the row's end";
  tail.insert(tail.end(), kEights, 12);
  return tail;
}

// The fast decoder writes the rows of a store's first image straight into the store,
// with a reserve past each row's end for the writes that overrun it: where strings end
// exactly past a row's end and come back, where a clear code takes the places out, where
// long and short strings cross the last rows of a store that ends at its mapping's end,
// and where the first image is clipped at the screen's right edge. giflib is the oracle
// (on the pixels it delivered, or on the whole screen where the image it stopped in
// places nothing), and the literal decoder must leave the same store.
TEST(GiflibOracle, RowsWrittenInPlaceWhereTheyEnd) {
  struct Case {
    std::string what;
    Bytes file;
    bool whole;  // giflib's whole screen is the answer, even where it stopped
  };
  std::vector<Case> cases = {
      {"a long string ending one byte past a row's end, then reused",
       FromHex("47494638376130041e00810000000000555555aaaaaaffffff2c0000000030041e0000022f8c8fa9"
               "cbed0fa39cb4da8bb3debcfb0f86e24896e689a6eacab6ee0bc7f24cd7f68de7facef7fe0f0c0a87"
               "c462b100003b"),
       false},
      {"a clear, a pixel and a clear in a wide flat image",
       FromHex("47494638376100042800810000000000555555aaaaaaffffff2c000000000004280000022d8c8fa9"
               "cbed0fa39cb4da8bb3debcfb0f86e24896e689a6eacab6ee0bc7f24cd7f68de7facef7fe0f0c0a09"
               "a20a003b"),
       false},
      {"long strings across the last rows of the store", FlatToTheStoresEnd({}), true},
  };
  cases.push_back({"strings of 8 bytes, then one of 4091, across the end of row 8178",
                   FlatToTheStoresEnd(EightsAcrossRow8178()), true});
  // Screen 1100 by 40 (1101 columns in the store): an image 1024 by 40 of index 3 at
  // column 100 reaches 23 columns past the store's edge, at 78 one column, at 77 it fits
  // exactly; then an image of the whole screen without pixels (clear, end).
  for (uint16_t left : {100, 78, 77}) {
    gifwriter::File f;
    f.width = 1100;
    f.height = 40;
    f.globalMap = gifwriter::GreyMap(4);
    f.images.push_back(gifwriter::Picture(left, 0, 1024, 40, Bytes(1024 * 40, 3)));
    gifwriter::Image empty = gifwriter::Picture(0, 0, 1100, 40, {});
    empty.minCodeSize = 2;
    empty.useRawCodes = true;
    empty.rawCodes = {4, 5};
    f.images.push_back(empty);
    cases.push_back({"a first image 1024 wide at column " + std::to_string(left) + " of 1100",
                     gifwriter::Write(f), true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GiflibResult want = DecodeWithGiflib(c.file);
    const PictyrResult have = DecodeWithPictyr(c.file);
    EXPECT_TRUE(SameScreen(have.screen, want.screen, !c.whole && !want.error.empty()));
    const testsupport::Decoded fast = testsupport::DecodeFile(c.file, DecodeImage);
    const testsupport::Decoded literal = testsupport::DecodeFile(c.file, DecodeImageLiteral);
    EXPECT_EQ(fast.text, literal.text);
    EXPECT_TRUE(fast.store == literal.store) << "the fast decoder's store is not the literal one's";
  }
}

}  // namespace
