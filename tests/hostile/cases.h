// The table of hostile GIF files: each row is a file built byte by byte, the command
// line and standard input it is run with, and the exact end of standard output and
// exit status the program must give. The regression tests run every row through the
// built binary; the fuzzer's seed writer takes the same files as seeds.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/rng.h"
#include "writer/gifwriter.h"

namespace hostile {

// The rows are laid out by hand, one case a row where it fits.
// clang-format off

struct Case {
  std::string what;                // the fault or structure the row pins
  std::vector<uint8_t> bytes;      // the file
  std::vector<std::string> args;   // after the file name
  std::string input;               // standard input
  std::string tail;                // the exact end of standard output
  int status = 0;
  bool whole = false;              // the tail is the whole output
  bool inProcess = false;          // run RunPictyr in the test process, not the binary
};

const std::string kPrompt =
    "\nPictyr20 (vi)ew (fF)ocus (zZ)oom (c)opy (l,r,u,d)=PAN (q)uit (h)elp: ";
const std::string kEnd = "End of GIF session\n";
// Standard input that views the picture once and quits.
const std::string kView = "v\nq\n";

inline std::string Header(unsigned w, unsigned h) {
  return "Pictyr Ver 2.0\nSignature = \"GIF87a\", Width = " + std::to_string(w) +
         ", Height = " + std::to_string(h) + "\n";
}
inline std::string Placement(int left, int right, int top, int bottom, bool interlaced = false) {
  return "Xpos from " + std::to_string(left) + " to " + std::to_string(right) + ", Ypos from " +
         std::to_string(top) + " to " + std::to_string(bottom) + ", " +
         (interlaced ? "" : "not ") + "interlaced.\n";
}
inline std::string ImageLines(int n, const std::string& placement) {
  return "Image #" + std::to_string(n) + " encountered.\n" + placement;
}
// What an interactive session that views once shows after the decoding: the prompt,
// the frame, the prompt again, then the closing line.
inline std::string ViewedOnce(const std::string& frame) { return kPrompt + frame + kPrompt + kEnd; }
const std::string kShownNotViewed = kPrompt + kEnd;

const std::string kIoError = "\nI/O Error during decompression.\n";
const std::string kMapLine2 = "Global colour map contains 2 entries.\n";

// Black and white: index 0 prints ".", index 1 prints "W".
inline std::vector<gifwriter::Colour> BlackWhite() { return {{0, 0, 0}, {255, 255, 255}}; }

using gifwriter::Picture;

// A screen of w by h with the black-and-white global map and one image.
inline gifwriter::File OneImage(uint16_t w, uint16_t h, const gifwriter::Image& im) {
  return gifwriter::OneImage(w, h, BlackWhite(), im);
}

inline gifwriter::Image RawCodes(uint16_t w, uint16_t h, int m, std::vector<uint16_t> codes) {
  gifwriter::Image im = Picture(0, 0, w, h, {});
  im.minCodeSize = m;
  im.useRawCodes = true;
  im.rawCodes = std::move(codes);
  return im;
}

// An image whose data sub-blocks are given byte for byte (count bytes included),
// after the minimum code size m.
inline gifwriter::Image RawSubBlocks(uint16_t w, uint16_t h, int m, std::vector<uint8_t> blocks) {
  gifwriter::Image im = Picture(0, 0, w, h, {});
  im.minCodeSize = m;
  im.useRawData = true;  // no data of its own: the sub-blocks come from afterData
  im.terminator = false;
  im.afterData = std::move(blocks);
  return im;
}

// The small valid file that the cuts are made in: a 4 by 2 screen, the
// black-and-white map, one 4 by 2 image.
inline std::vector<uint8_t> SmallValidFile() {
  return gifwriter::Write(OneImage(4, 2, Picture(0, 0, 4, 2, {0, 1, 0, 1, 1, 0, 1, 0})));
}
// Its frame at one pixel per cell: the image, one column and one row past its edges.
const std::string kSmallFrame = "\n.W.W.\nW.W..\n.....";

inline std::vector<uint8_t> Cut(std::vector<uint8_t> b, size_t n) {
  b.resize(n);
  return b;
}

// Cuts at every structural point of the small valid file.
inline void AddCuts(std::vector<Case>& cases) {
  const std::vector<uint8_t> b = SmallValidFile();
  // Layout: signature 0-5, screen descriptor 6-12, global map 13-18, introducer 19,
  // image descriptor 20-28, minimum code size 29, count byte 30, data, terminator, trailer.
  const size_t n = b[30];
  const std::string head = Header(4, 2) + kMapLine2;
  const std::string image = head + ImageLines(1, Placement(0, 3, 0, 1));
  const std::string notGif = "Not an 87a GIF file...\n";
  const std::string screen = "Error reading screen descriptor\n";
  cases.push_back({"cut-empty-file", Cut(b, 0), {}, "", notGif, 1, true});
  cases.push_back({"cut-in-signature", Cut(b, 3), {}, "", notGif, 1, true});
  cases.push_back({"cut-after-signature", Cut(b, 6), {}, "", screen, 1, true});
  cases.push_back({"cut-in-screen-descriptor", Cut(b, 12), {}, "", screen, 1, true});
  cases.push_back({"cut-before-global-map", Cut(b, 13), {}, "",
                   head + "Error reading global colour\n", 1, true});
  cases.push_back({"cut-in-global-map", Cut(b, 17), {}, "", head + "Error reading global colour\n", 1, true});
  cases.push_back({"cut-before-introducer", Cut(b, 19), {}, "", head + kEnd, 0, true});
  cases.push_back({"cut-after-introducer", Cut(b, 20), {}, "",
                   head + "Image #1 encountered.\nError reading image descriptor.\n", 1, true});
  cases.push_back({"cut-in-image-descriptor", Cut(b, 27), {}, "",
                   head + "Image #1 encountered.\nError reading image descriptor.\n", 1, true});
  cases.push_back({"cut-before-code-size", Cut(b, 29), {}, "",
                   image + "\n......I/O Error during decompression.\n", 1, true});
  cases.push_back({"cut-before-count", Cut(b, 30), {}, "", image + kIoError + kEnd, 0, true});
  cases.push_back({"cut-after-count", Cut(b, 31), {}, "", image + kIoError + kEnd, 0, true});
  cases.push_back({"cut-in-sub-block", Cut(b, 31 + n / 2), {}, "", image + kIoError + kEnd, 0, true});
  // The end code lies in the data: the block-end check meets the end of the file.
  cases.push_back({"cut-before-terminator", Cut(b, 31 + n), {}, "", image + kEnd, 0, true});
  cases.push_back({"cut-before-trailer", Cut(b, 32 + n), {}, "", image + kEnd, 0, true});
  cases.push_back({"small-valid-file", b, {}, kView, image + ViewedOnce(kSmallFrame), 0, true});

  gifwriter::Image local = Picture(0, 0, 4, 2, {0, 1, 0, 1, 1, 0, 1, 0});
  local.localMap = {{0, 0, 0}, {255, 255, 255}, {9, 9, 9}, {7, 7, 7}};
  const std::vector<uint8_t> withLocal = gifwriter::Write(OneImage(4, 2, local));
  // Screen, global map, introducer and descriptor take 29 bytes; two of the four
  // local entries are left.
  cases.push_back({"cut-in-local-map", Cut(withLocal, 29 + 6), {}, "",
                   image + "Local colour map contains 4 entries.\n......Error reading local colour\n",
                   1, true});
}

inline void AddSignatures(std::vector<Case>& cases) {
  const std::vector<uint8_t> b = SmallValidFile();
  for (const char* sig : {"GIF89a", "gif87a", "GIF87b", "GIF87\n", "\0\0\0\0\0\0"}) {
    std::vector<uint8_t> f = b;
    for (int i = 0; i < 6; ++i) f[i] = static_cast<uint8_t>(sig[i]);
    std::string name = "signature-";
    for (int i = 0; i < 6; ++i) name += std::isalnum(static_cast<unsigned char>(sig[i])) ? sig[i] : '_';
    cases.push_back({name, f, {}, kView, "Not an 87a GIF file...\n", 1, true});
  }
}

// Screens and images of zero width or height. The image pixels are white, so a pixel
// placed where there is no room for it would show as "W".
inline void AddZeroSizes(std::vector<Case>& cases) {
  const std::vector<uint8_t> white(8, 1);
  const std::string image = ImageLines(1, Placement(0, 3, 0, 1));
  cases.push_back({"screen-0x0", gifwriter::Write(OneImage(0, 0, Picture(0, 0, 4, 2, white))), {},
                   kView, Header(0, 0) + kMapLine2 + image + ViewedOnce("\n.....\n.....\n....."), 0, true});
  // Rows of one byte: only column 0 of the image has a place.
  cases.push_back({"screen-width-0", gifwriter::Write(OneImage(0, 2, Picture(0, 0, 4, 2, white))), {},
                   kView, Header(0, 2) + kMapLine2 + image + ViewedOnce("\nW....\nW....\n....."), 0, true});
  cases.push_back({"screen-height-0", gifwriter::Write(OneImage(4, 0, Picture(0, 0, 4, 2, white))), {},
                   kView, Header(4, 0) + kMapLine2 + image + ViewedOnce("\n.....\n.....\n....."), 0, true});
  cases.push_back({"image-0x0-with-pixels", gifwriter::Write(OneImage(4, 2, Picture(0, 0, 0, 0, white))),
                   {}, kView, ImageLines(1, Placement(0, -1, 0, -1)) + ViewedOnce("\n."), 0});
  cases.push_back({"image-width-0-with-pixels",
                   gifwriter::Write(OneImage(4, 2, Picture(0, 0, 0, 2, white))), {}, kView,
                   ImageLines(1, Placement(0, -1, 0, 1)) + ViewedOnce("\n.\n.\n."), 0});
  cases.push_back({"image-height-0-with-pixels",
                   gifwriter::Write(OneImage(4, 2, Picture(0, 0, 4, 0, white))), {}, kView,
                   ImageLines(1, Placement(0, 3, 0, -1)) + ViewedOnce("\n....."), 0});
}

// Images at the far end of the 16-bit range and past every edge of the store. Where
// a second, empty image follows, its frame shows the store's corner, where a 16-bit
// wrap of the store position would have put the first image's pixels.
inline void AddEdges(std::vector<Case>& cases) {
  const gifwriter::Image empty = Picture(0, 0, 4, 2, {});
  const std::string second = ImageLines(2, Placement(0, 3, 0, 1));
  {
    gifwriter::File f = OneImage(4, 2, Picture(65535, 65535, 2, 2, {1, 1, 1, 1}));
    cases.push_back({"image-at-65535-max-mode", gifwriter::Write(f), {"M"}, "",
                     ImageLines(1, Placement(-1, 0, -1, 0)) + "\n..\n.." + kEnd, 0});
    f.images.push_back(empty);
    cases.push_back({"image-at-65535-no-wrap", gifwriter::Write(f), {}, kView,
                     ImageLines(1, Placement(-1, 0, -1, 0)) + second + ViewedOnce("\n.....\n.....\n....."), 0});
  }
  {
    gifwriter::File f = OneImage(4, 2, Picture(65534, 65534, 3, 3, std::vector<uint8_t>(9, 1)));
    f.images.push_back(empty);
    cases.push_back({"image-across-65535-no-wrap", gifwriter::Write(f), {}, kView,
                     ImageLines(1, Placement(-2, 0, -2, 0)) + second + ViewedOnce("\n.....\n.....\n....."), 0});
  }
  // Columns 2 to 4 of the store hold the row (column 4 is the byte at gd_Width).
  cases.push_back({"image-past-right-edge",
                   gifwriter::Write(OneImage(4, 2, Picture(2, 0, 4, 1, {1, 1, 1, 1}))), {}, kView,
                   ImageLines(1, Placement(2, 5, 0, 0)) + ViewedOnce("\nWWW..\n....."), 0});
  cases.push_back({"image-past-bottom-edge",
                   gifwriter::Write(OneImage(4, 2, Picture(0, 1, 1, 3, {1, 1, 1}))), {}, kView,
                   ImageLines(1, Placement(0, 0, 1, 3)) + ViewedOnce("\nW.\n..\n..\n.."), 0});
  cases.push_back({"image-past-both-edges",
                   gifwriter::Write(OneImage(4, 2, Picture(3, 1, 3, 2, std::vector<uint8_t>(6, 1)))), {},
                   kView, ImageLines(1, Placement(3, 5, 1, 2)) + ViewedOnce("\nWW..\n....\n...."), 0});
}

// A 16-entry map whose entries 1 to 7 print as distinct characters; entry 0 is black.
inline std::vector<gifwriter::Colour> RowMarkMap() {
  std::vector<gifwriter::Colour> map(16, {0, 0, 0});
  for (int k = 1; k < 8; ++k) {
    const uint8_t v = static_cast<uint8_t>(32 * k - 16);
    map[k] = {v, v, v};
  }
  return map;
}
const std::string kRowMarks = ".,;+tYXB";  // what entries 0 to 7 of RowMarkMap print

// Interlaced images of 1 to 7 rows, each row marked with its own index, viewed at one
// pixel per cell: the frame lists the rows in screen order.
inline void AddInterlaced(std::vector<Case>& cases) {
  for (uint16_t h = 1; h <= 7; ++h) {
    gifwriter::Image im = Picture(0, 0, 1, h, {});
    for (uint16_t r = 0; r < h; ++r) im.pixels.push_back(static_cast<uint8_t>(r + 1));
    im.interlaced = true;
    const gifwriter::File f = gifwriter::OneImage(1, h, RowMarkMap(), im);
    std::string frame;
    for (uint16_t r = 0; r < h; ++r) frame += std::string("\n") + kRowMarks[r + 1] + ".";
    frame += "\n..";
    cases.push_back({"interlaced-" + std::to_string(h) + "-rows", gifwriter::Write(f), {}, kView,
                     Header(1, h) + "Global colour map contains 16 entries.\n" +
                         ImageLines(1, Placement(0, 0, 0, h - 1, true)) + ViewedOnce(frame),
                     0, true});
  }
  // 65535 rows: the rows of the first pass (every 8th) are white. Had the row counter
  // wrapped at 65536, the later passes would overwrite rows from row 0 on.
  gifwriter::Image im = Picture(0, 0, 1, 65535, {});
  for (uint32_t r = 0; r < 65535; ++r) im.pixels.push_back(r % 8 == 0 ? 1 : 0);
  im.interlaced = true;
  std::string frame;
  for (int j = 0; j < 24; ++j) frame += "\nW.";  // cells of 1 by 16: rows 0, 16, ... 368
  cases.push_back({"interlaced-65535-rows-no-wrap", gifwriter::Write(OneImage(1, 65535, im)), {}, kView,
                   ImageLines(1, Placement(0, 0, 0, -2, true)) + ViewedOnce(frame), 0});
}

// A tiny file that declares a 65535 by 65535 screen: the store is one lazily
// committed block, so only the rows written cost memory.
inline void AddHugeScreens(std::vector<Case>& cases) {
  // No global map: the two-entry grey ramp.
  gifwriter::File f = gifwriter::OneImage(65535, 65535, {}, Picture(0, 0, 1, 1, {1}));
  const std::string head = Header(65535, 65535) + "No global colour map supplied, using internal.\n";
  cases.push_back({"screen-65535-one-pixel", gifwriter::Write(f), {}, "",
                   head + ImageLines(1, Placement(0, 0, 0, 0)) + kShownNotViewed, 0, true});
  f.images = {Picture(0, 0, 1, 65535, std::vector<uint8_t>(65535, 1))};
  cases.push_back({"screen-65535-pixel-in-every-row", gifwriter::Write(f), {}, "",
                   head + ImageLines(1, Placement(0, 0, 0, -2)) + kShownNotViewed, 0, true});
}

// Minimum code sizes at and beyond the ends of the range.
inline void AddCodeSizes(std::vector<Case>& cases) {
  const std::string image = ImageLines(1, Placement(0, 1, 0, 0));
  // Size 0: the clear code is 1 and the only root is 0; codes start 1 bit wide.
  cases.push_back({"code-size-0", gifwriter::Write(OneImage(2, 1, RawCodes(2, 1, 0, {1, 0, 0, 2}))), {},
                   kView, image + ViewedOnce("\n...\n..."), 0});
  gifwriter::Image m1 = Picture(0, 0, 2, 1, {1, 0});
  m1.minCodeSize = 1;
  cases.push_back({"code-size-1", gifwriter::Write(OneImage(2, 1, m1)), {}, kView,
                   image + ViewedOnce("\nW..\n..."), 0});
  gifwriter::Image m11 = m1;
  m11.minCodeSize = 11;
  cases.push_back({"code-size-11", gifwriter::Write(OneImage(2, 1, m11)), {}, kView,
                   image + ViewedOnce("\nW..\n..."), 0});
  for (int m : {12, 13, 255}) {
    gifwriter::Image im = RawSubBlocks(2, 1, m, {0x02, 0x00, 0x01, 0x00});
    cases.push_back({"code-size-" + std::to_string(m), gifwriter::Write(OneImage(2, 1, im)), {}, kView,
                     image + "\nCorrupt GIF file (CodeSize)\n" + kEnd, 0});
  }
}

// A deterministic picture of 16 colours in random order: the top 4 bits of the
// tests' generator.
inline std::vector<uint8_t> RandomPixels(size_t n, uint32_t seed) {
  std::vector<uint8_t> p(n);
  testsupport::Rng rng{seed};
  for (uint8_t& v : p) v = static_cast<uint8_t>(rng.Next() >> 28);
  return p;
}

// Codes the table does not hold, prefix chains that loop, a full table, repeated
// clear codes and early end codes. Minimum code size 2 unless said: clear 4, end 5,
// first table code 6.
inline void AddCodes(std::vector<Case>& cases) {
  // 7 is above FreeCode (6): it is taken as FreeCode, the string of 1 followed by 1.
  cases.push_back({"code-above-free-code", gifwriter::Write(OneImage(3, 1, RawCodes(3, 1, 2, {4, 1, 7, 5}))),
                   {}, kView, ImageLines(1, Placement(0, 2, 0, 0)) + ViewedOnce("\nWWW.\n...."), 0});
  // The second 7 is FreeCode with OldCode 7, so entry 7 gets the prefix 7 and the third
  // 7 would expand forever.
  const std::string corrupt = "\nCorrupt GIF file (OutCount)\n" + kEnd;
  cases.push_back({"self-looping-prefix-chain",
                   gifwriter::Write(OneImage(8, 1, RawCodes(8, 1, 2, {4, 1, 7, 7, 7, 5}))), {}, kView,
                   ImageLines(1, Placement(0, 7, 0, 0)) + corrupt, 0});
  // Entry 6 gets the prefix 7 and entry 7 the prefix 6.
  cases.push_back({"two-entry-looping-prefix-chain",
                   gifwriter::Write(OneImage(8, 1, RawCodes(8, 1, 2, {4, 7, 6, 1, 6, 5}))), {}, kView,
                   ImageLines(1, Placement(0, 7, 0, 0)) + corrupt, 0});
  cases.push_back({"clear-then-clear", gifwriter::Write(OneImage(1, 1, RawCodes(1, 1, 2, {4, 4, 1, 5}))), {},
                   kView, ImageLines(1, Placement(0, 0, 0, 0)) + ViewedOnce("\nW.\n.."), 0});
  cases.push_back({"clear-then-end-code", gifwriter::Write(OneImage(1, 1, RawCodes(1, 1, 2, {4, 5}))), {},
                   kView, ImageLines(1, Placement(0, 0, 0, 0)) + ViewedOnce("\n..\n.."), 0});
  cases.push_back({"end-code-first", gifwriter::Write(OneImage(1, 1, RawCodes(1, 1, 2, {5}))), {}, "",
                   ImageLines(1, Placement(0, 0, 0, 0)) + kShownNotViewed, 0});
  cases.push_back({"no-clear-code-first",
                   gifwriter::Write(OneImage(3, 1, RawCodes(3, 1, 2, {1, 0, 6, 5}))), {}, kView,
                   ImageLines(1, Placement(0, 2, 0, 0)) + ViewedOnce("\nW.W.\n...."), 0});

  // A full table that is never cleared, and data that do not begin with a clear
  // code: 256 by 128 pixels of 16 grey levels, shown in max mode, where grey level i
  // prints as ramp character i.
  constexpr uint16_t kW = 256, kH = 128;
  gifwriter::Image im = Picture(0, 0, kW, kH, RandomPixels(size_t{kW} * kH, 12345));
  im.clearAtStart = false;
  im.clearPolicy = gifwriter::ClearPolicy::kNever;
  std::vector<gifwriter::Colour> greys;
  for (int i = 0; i < 16; ++i) {
    const uint8_t v = static_cast<uint8_t>(i * 17);
    greys.push_back({v, v, v});
  }
  const gifwriter::File f = gifwriter::OneImage(kW, kH, greys, im);
  const char ramp[] = ".,:;=+itIYVXRBMW";
  std::string frame;
  for (uint16_t y = 0; y < kH; ++y) {
    frame += "\n";
    for (uint16_t x = 0; x < kW; ++x) frame += ramp[im.pixels[size_t{y} * kW + x]];
  }
  cases.push_back({"full-table-without-clear", gifwriter::Write(f), {"M"}, "",
                   ImageLines(1, Placement(0, kW - 1, 0, kH - 1)) + frame + kEnd, 0});
}

// Sub-block structure: zero-length sub-blocks, counts longer than the file, data after
// the end code, and the blocks around the images.
inline void AddBlocks(std::vector<Case>& cases) {
  // Minimum code size 2, codes 4, 1, 1, 5 (3 bits each): 0x4C 0x0A.
  const std::string image = ImageLines(1, Placement(0, 1, 0, 0));
  auto file = [](std::vector<uint8_t> blocks, bool trailer = true) {
    gifwriter::File f = OneImage(2, 1, RawSubBlocks(2, 1, 2, std::move(blocks)));
    f.trailer = trailer;
    return gifwriter::Write(f);
  };
  cases.push_back({"zero-length-sub-block-mid-code", file({0x01, 0x4C, 0x00, 0x01, 0x0A, 0x00}), {}, kView,
                   image + kIoError + kEnd, 0});
  cases.push_back({"zero-length-first-sub-block", file({0x00, 0x02, 0x4C, 0x0A, 0x00}), {}, kView,
                   image + kIoError + kEnd, 0});
  cases.push_back({"count-longer-than-file", file({0xC8, 0x4C, 0x0A}, false), {}, kView,
                   image + kIoError + kEnd, 0});
  cases.push_back({"sub-blocks-of-one-byte", file({0x01, 0x4C, 0x01, 0x0A, 0x00}), {}, kView,
                   image + ViewedOnce("\nWW.\n..."), 0});
  // A further sub-block after the one that holds the end code: its count byte is the
  // unaligned byte, and its data are read as introducers.
  cases.push_back({"unaligned-then-trailer", file({0x02, 0x4C, 0x0A, 0x01, 0x3B}, false), {}, "",
                   image + "Warning:  Unaligned packet.\n" + kShownNotViewed, 0});
  cases.push_back({"unaligned-then-stray-byte", file({0x02, 0x4C, 0x0A, 0x02, 0x00, 0x3B}, false), {}, "",
                   image + "Warning:  Unaligned packet.\nUnknown directive encountered.\n" + kEnd, 0});

  const std::vector<uint8_t> b = SmallValidFile();
  const std::string head = Header(4, 2) + kMapLine2;
  const std::string small = head + ImageLines(1, Placement(0, 3, 0, 1));
  std::vector<uint8_t> after = b;
  for (uint8_t c : {0x2C, 0xFF, 0x00, 0x21, 0x3B, 0x00}) after.push_back(c);
  cases.push_back({"bytes-after-trailer", after, {}, kView, small + ViewedOnce(kSmallFrame), 0, true});

  gifwriter::File ext = OneImage(4, 2, Picture(0, 0, 4, 2, {0, 1, 0, 1, 1, 0, 1, 0}));
  ext.blocksBefore = {{0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}};
  cases.push_back({"extension-before-image", gifwriter::Write(ext), {}, kView, head + kEnd, 0, true});
  ext.blocksBefore = {{}, {0x21, 0xFE, 0x01, 0x41, 0x00}};
  cases.push_back({"extension-after-image", gifwriter::Write(ext), {}, kView, small + kEnd, 0, true});
  ext.blocksBefore = {{0x00}};
  cases.push_back({"stray-byte-before-image", gifwriter::Write(ext), {}, kView,
                   head + "Unknown directive encountered.\n" + kEnd, 0, true});
}

// Pans that a negative output size turns around: with the width -32768 a pan left
// moves the view 5461 columns right, with no bound but the range of the view origin.
// 393241 of them pass the end of the 32-bit range, where the origin must stop rather
// than overflow. They run in-process: the binary would flush a prompt through a pipe
// 393300 times. Only the sanitizer build can fail these rows (it aborts on the
// overflow; a plain build wraps without a visible trace in the output): the test
// Hostile.FarPansStopTheOriginAtTheEndOfItsRange checks the origin itself.
inline void AddFarPans(std::vector<Case>& cases) {
  const std::vector<uint8_t> b = SmallValidFile();
  cases.push_back({"pan-left-with-negative-width-past-int32", b, {"-32768", "3"},
                   std::string(393300, 'l'), kPrompt + kEnd, 0, false, true});
  cases.push_back({"pan-up-with-negative-height-past-int32", b, {"3", "-32768"},
                   std::string(393300, 'u'), kPrompt + kEnd, 0, false, true});
}

inline std::vector<Case> AllCases() {
  std::vector<Case> cases;
  AddCuts(cases);
  AddSignatures(cases);
  AddZeroSizes(cases);
  AddEdges(cases);
  AddInterlaced(cases);
  AddHugeScreens(cases);
  AddCodeSizes(cases);
  AddCodes(cases);
  AddBlocks(cases);
  AddFarPans(cases);
  return cases;
}

// clang-format on

}  // namespace hostile
