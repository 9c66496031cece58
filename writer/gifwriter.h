// A GIF87a writer for tests, benchmarks and pictyr-fit: a correct LZW encoder plus options to
// build every kind of stream the decoder must be tried on, corrupt ones included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gifwriter {

struct Colour {
  uint8_t r, g, b;
};

enum class ClearPolicy {
  kWhenFull,  // emit a clear code when the table is full (after code 4095 is assigned)
  kNever,     // never clear again: a "deferred clear" stream, the table stays full
};

struct Image {
  uint16_t left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  // Local colour map; empty means none. Its size must be a power of two, 2 to 256,
  // unless localMapSizeField is set, which then gives bits 0-2 of the info byte and
  // the writer writes exactly the entries given (may be cut short on purpose).
  std::vector<Colour> localMap;
  int localMapSizeField = -1;
  // Extra bits ORed into the info byte (e.g. 0x38 for the unread bits).
  uint8_t infoExtraBits = 0;
  // Minimum code size byte; -1: the depth of the map that applies (at least 2).
  int minCodeSize = -1;
  // Colour indices in image row order (top to bottom); the writer interlaces them
  // when `interlaced` is set. Must hold width * height entries unless rawCodes is used.
  std::vector<uint8_t> pixels;
  bool clearAtStart = true;
  ClearPolicy clearPolicy = ClearPolicy::kWhenFull;
  // When set, these codes are packed instead of encoding `pixels`: each is written
  // with the width the decoder would have at that point (see CodeWidths), unless
  // rawWidths is given (same length), which then holds each code's width.
  bool useRawCodes = false;
  std::vector<uint16_t> rawCodes;
  std::vector<uint8_t> rawWidths;
  // When set, these bytes are the whole data stream (before sub-blocking); overrides
  // both pixels and rawCodes.
  bool useRawData = false;
  std::vector<uint8_t> rawData;
  // Sub-block sizes, used in turn and repeated (the last size sub-blocks what is left).
  std::vector<int> subBlockSizes = {255};
  bool terminator = true;          // the 0x00 block terminator after the data
  std::vector<uint8_t> afterData;  // bytes written after the data (and terminator)
};

struct File {
  std::string signature = "GIF87a";
  uint16_t width = 0, height = 0;
  std::vector<Colour> globalMap;  // empty: no global map (bit 7 clear)
  int globalSizeField = -1;       // bits 0-2 of gd_ColInfo; -1: from globalMap's size
  uint8_t colInfoExtraBits = 0;
  uint8_t background = 0, aspect = 0;
  std::vector<Image> images;
  // Bytes written between images: blocksBefore[i] goes before image i's 0x2C.
  std::vector<std::vector<uint8_t>> blocksBefore;
  bool trailer = true;            // the final 0x3B
  std::vector<uint8_t> trailing;  // bytes after the trailer
};

// An image of the given rectangle and pixels (image rows, top to bottom), with the
// writer's defaults for everything else.
Image Picture(uint16_t left, uint16_t top, uint16_t width, uint16_t height,
              std::vector<uint8_t> pixels);
// A file of one image on a screen of w by h with the given global map (none when
// empty), ending in the trailer.
File OneImage(uint16_t w, uint16_t h, std::vector<Colour> globalMap, Image image);

// The whole file as bytes.
std::vector<uint8_t> Write(const File& f);
// Writes the bytes to a file; returns false on failure.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// What a decoder knows while it reads an image's codes: the width of the next code and
// the next table code. The code after a clear code (or the first code of the data)
// makes no entry, every later code makes one until FreeCode is 4096, and the width
// grows when FreeCode reaches 1 << width, up to 12 bits. The writer packs codes with it;
// tests and benchmarks that walk code streams follow it.
struct CodeWidthTracker {
  int m;  // the minimum code size
  int width;
  int freeCode;
  bool afterClear = true;

  explicit CodeWidthTracker(int minCodeSize);
  void Read(int code);  // the decoder has read `code`
};

// The LZW codes for `pixels` with minimum code size m and the given policies,
// including the leading clear (if clearAtStart) and the end code.
std::vector<uint16_t> Encode(const std::vector<uint8_t>& pixels, int m, bool clearAtStart,
                             ClearPolicy policy);
// The width each code of `codes` has when the decoder reads it (minimum code size m),
// following the decoder's table growth, clear codes and the full table.
std::vector<uint8_t> CodeWidths(const std::vector<uint16_t>& codes, int m);
// Packs codes of the given widths, least significant bit first.
std::vector<uint8_t> PackCodes(const std::vector<uint16_t>& codes,
                               const std::vector<uint8_t>& widths);
// Interlaced row order of an image of h rows: the image row stored at each position.
std::vector<uint32_t> InterlaceOrder(uint32_t h);

// A grey or random colour map of n entries.
std::vector<Colour> GreyMap(int n);
std::vector<Colour> RandomMap(int n, uint32_t seed);

}  // namespace gifwriter
