// Max mode on every real file of the shared corpus, end to end through the binary. The
// expected output comes from the file's own bytes: a walk over its records (with the
// code widths of its LZW data, to find where the data end) gives every header and
// image line, the stop path, and the size of the last image, whose id_Height rows of
// id_Width characters must follow when the walk reaches the trailer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/runbinary.h"
#include "writer/gifwriter.h"

namespace {

// The one file whose picture (65308 by 65386) is over four billion pixels: never run.
constexpr char kHuge[] = "gdkpixbuf-bug785973-truncated-huge.gif";

// Images whose LZW data fail in a way that only a full decode shows, with what the
// file is known for (MANIFEST.tsv): file -> the message that ends its image.
const std::map<std::string, std::string> kDataFailures = {
    // "broken on purpose: added with commit 'Ensure LZW decode stack does not
    // overflow'": the codes build a chain longer than the string stack.
    {"libnsgif-lzwof.gif", "\nCorrupt GIF file (OutCount)\n"},
};

// Decoded pictures that the files' own suites publish (expected/*.rgb: 3 bytes R, G, B
// per screen pixel, rows top to bottom). Each of these files is one image covering its
// screen from (0, 0), so max mode must print exactly these pixels' characters.
const std::map<std::string, std::string> kPublishedPixels = {
    {"giflib-porsche.gif", "expected/giflib-porsche.rgb"},
    {"giflib-solid2.gif", "expected/giflib-solid2.rgb"},
    {"giflib-treescap.gif", "expected/giflib-treescap.rgb"},
    {"giflib-treescap-interlaced.gif", "expected/giflib-treescap-interlaced.rgb"},
};

// Max mode's picture of published pixels: per row a line break, then per pixel the
// ramp character of (R + G + B) / 3.
std::string PictureOf(const std::string& rgb, uint16_t width, uint16_t height) {
  static const char kRamp[] = ".,:;=+itIYVXRBMW";
  std::string pic;
  for (size_t p = 0; p < size_t{width} * height && 3 * p + 2 < rgb.size(); ++p) {
    if (p % width == 0) pic += '\n';
    const auto c = [&](size_t k) { return static_cast<uint8_t>(rgb[3 * p + k]); };
    pic += kRamp[(c(0) + c(1) + c(2)) / 3 / 16];
  }
  return pic;
}

struct Walk {
  enum End { kTrailer, kStopped, kFatal } end = kStopped;
  std::string out;                 // what must be printed before the picture (or the end)
  std::string fatal;               // the fatal message, for kFatal
  uint16_t width = 0, height = 0;  // of the last image
};

uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// Reads the LZW codes of one image's sub-blocks, least significant bit first, one
// whole sub-block at a time when its first byte is needed, nothing ahead.
struct Bits {
  const std::string& b;
  size_t& pos;
  size_t blockEnd = 0, at = 0;
  int bit = 8;
  bool failed = false;

  int Read(int width) {
    int code = 0;
    for (int k = 0; k < width; ++k) {
      if (bit == 8) {
        if (at == blockEnd) {
          // A missing count byte, a 0 count while codes are still due, or a short
          // sub-block: the data are cut off.
          if (pos >= b.size() || b[pos] == 0 || pos + 1 + static_cast<uint8_t>(b[pos]) > b.size()) {
            failed = true;
            return -1;
          }
          at = pos + 1;
          blockEnd = at + static_cast<uint8_t>(b[pos]);
          pos = blockEnd;
        }
        ++at;
        bit = 0;
      }
      if ((static_cast<uint8_t>(b[at - 1]) >> bit) & 1) code |= 1 << k;
      ++bit;
    }
    return code;
  }
};

// Walks the data of one image to its end code, following the code width as the table
// grows. Returns false when the data are cut off first.
bool WalkData(Bits& bits, int m) {
  gifwriter::CodeWidthTracker widths(m);
  for (;;) {
    const int code = bits.Read(widths.width);
    if (bits.failed) return false;
    if (code == (1 << m) + 1) return true;  // the end code
    widths.Read(code);
  }
}

Walk WalkFile(const std::string& name, const std::string& b) {
  Walk w;
  auto fatal = [&](const char* message) {
    w.end = Walk::kFatal;
    w.fatal = message;
    return w;
  };
  if (b.size() < 6 || b.compare(0, 6, "GIF87a") != 0) return fatal("Not an 87a GIF file...\n");
  if (b.size() < 13) return fatal("Error reading screen descriptor\n");
  w.out = "Pictyr Ver 2.0\nSignature = \"GIF87a\", Width = " + std::to_string(Le16(b, 6)) +
          ", Height = " + std::to_string(Le16(b, 8)) + "\n";
  const uint8_t colInfo = static_cast<uint8_t>(b[10]);
  size_t pos = 13;
  const int globalEntries = 1 << ((colInfo & 7) + 1);
  if (colInfo & 0x80) {
    w.out += "Global colour map contains " + std::to_string(globalEntries) + " entries.\n";
    if (pos + 3 * globalEntries > b.size()) return fatal("Error reading global colour\n");
    pos += 3 * globalEntries;
  } else {
    w.out += "No global colour map supplied, using internal.\n";
  }
  for (int image = 1;;) {
    if (pos >= b.size()) return w;  // end of file: the loop just stops
    const uint8_t introducer = static_cast<uint8_t>(b[pos++]);
    if (introducer == 0x3B) {
      w.end = Walk::kTrailer;
      return w;
    }
    if (introducer == 0x21) return w;  // an extension stops the loop silently
    if (introducer != 0x2C) {
      w.out += "Unknown directive encountered.\n";
      return w;
    }
    w.out += "Image #" + std::to_string(image++) + " encountered.\n";
    if (pos + 9 > b.size()) return fatal("Error reading image descriptor.\n");
    const uint16_t left = Le16(b, pos), top = Le16(b, pos + 2);
    w.width = Le16(b, pos + 4);
    w.height = Le16(b, pos + 6);
    const uint8_t info = static_cast<uint8_t>(b[pos + 8]);
    pos += 9;
    // The last column and row are 16-bit sums, printed signed.
    w.out += "Xpos from " + std::to_string(static_cast<int16_t>(left)) + " to " +
             std::to_string(static_cast<int16_t>(left + w.width - 1)) + ", Ypos from " +
             std::to_string(static_cast<int16_t>(top)) + " to " +
             std::to_string(static_cast<int16_t>(top + w.height - 1)) + ", " +
             (info & 0x40 ? "" : "not ") + "interlaced.\n";
    if (info & 0x80) {
      const int entries = 1 << ((info & 7) + 1);
      w.out += "Local colour map contains " + std::to_string(entries) + " entries.\n";
      if (pos + 3 * entries > b.size()) return fatal("......Error reading local colour\n");
      pos += 3 * entries;
    }
    if (pos >= b.size()) return fatal("\n......I/O Error during decompression.\n");
    const int m = static_cast<uint8_t>(b[pos++]);
    if (m > 11) {  // the first table code would lie beyond the 4096-entry tables
      w.out += "\nCorrupt GIF file (CodeSize)\n";
      return w;
    }
    const auto known = kDataFailures.find(name);
    if (known != kDataFailures.end()) {
      w.out += known->second;
      return w;
    }
    Bits bits{b, pos};
    if (!WalkData(bits, m)) {
      w.out += "\nI/O Error during decompression.\n";
      return w;
    }
    // The byte after the sub-block that held the end code.
    if (pos >= b.size()) return w;
    if (b[pos++] != 0) w.out += "Warning:  Unaligned packet.\n";
  }
}

TEST(CorpusMaxMode, EveryFileEndsAsItsBytesSay) {
  const std::string dir = testsupport::CorpusDir();
  if (dir.empty()) GTEST_SKIP() << "SKIPPED: the shared corpus (../shared/corpus) is not present";
  const std::vector<std::string> files = testsupport::CorpusFiles(dir);
  ASSERT_FALSE(files.empty()) << "no .gif files in " << dir;
  const std::string cwd = testsupport::MakeTempDir();
  int shown = 0, compared = 0;
  for (const std::string& name : files) {
    if (name == kHuge) continue;
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name;
    const Walk w = WalkFile(name, testsupport::ReadFileBytes(path));
    const testsupport::RunResult r = testsupport::RunBinary({path, "M"}, "v\nq\n", cwd);
    switch (w.end) {
      case Walk::kFatal:
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(testsupport::SameText(r.out, w.out + w.fatal));
        break;
      case Walk::kStopped:
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(testsupport::SameText(r.out, w.out + "End of GIF session\n"));
        break;
      case Walk::kTrailer: {
        ++shown;
        EXPECT_EQ(r.status, 0);
        const std::string end = "End of GIF session\n";
        ASSERT_GE(r.out.size(), w.out.size() + end.size());
        EXPECT_EQ(r.out.substr(0, w.out.size()), w.out);
        EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
        // The picture: each row a line break and then id_Width ramp characters.
        const std::string picture =
            r.out.substr(w.out.size(), r.out.size() - w.out.size() - end.size());
        EXPECT_EQ(picture.size(), size_t{w.height} * (w.width + 1u));
        size_t rows = 0, bad = 0;
        for (size_t at = 0; at < picture.size(); at += w.width + 1u, ++rows) {
          const std::string row = picture.substr(at, w.width + 1u);
          if (row.size() != w.width + 1u || row[0] != '\n' ||
              row.find_first_not_of(".,:;=+itIYVXRBMW", 1) != std::string::npos)
            ++bad;
        }
        EXPECT_EQ(rows, w.height);
        EXPECT_EQ(bad, 0u) << "rows that are not a line break and " << w.width
                           << " ramp characters";
        const auto published = kPublishedPixels.find(name);
        if (published != kPublishedPixels.end()) {
          const std::string rgb = testsupport::ReadFileBytes(dir + "/" + published->second);
          if (rgb.size() == 3 * size_t{w.width} * w.height)
            EXPECT_TRUE(picture == PictureOf(rgb, w.width, w.height))
                << "max mode differs from the published pixels of " << published->second;
          else
            ADD_FAILURE() << published->second << " is missing or not " << w.width << " by "
                          << w.height;
          ++compared;
        }
        break;
      }
    }
    EXPECT_TRUE(testsupport::SameText(testsupport::ReadFileBytes(cwd + "/pictyrs"), ""))
        << "max mode reads no command";
  }
  EXPECT_GT(shown, 0) << "no corpus file reached its trailer";
  EXPECT_EQ(compared, static_cast<int>(kPublishedPixels.size()));
}

}  // namespace
