// pictyr-fit's steps, each a function over plain structs: the command line, the terminal's
// size, the picture's format, its decoder, the shrink, the fit, the palette and the GIF87a.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace fit {

constexpr int kMaxSize = 1000;  // most columns or rows taken; 16 x 1000 pixels fit 16 bits
constexpr int kCellWidth = 8;   // the largest cell pictyr draws, in pixels
constexpr int kCellHeight = 16;
// The largest picture taken: a side the GIF format could hold, and a count of pixels that
// decodes in about a second.
constexpr uint32_t kMaxSide = 65535;
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;
// The memory rule (bounds.cpp): reading one picture may take kBaseMemory, and
// kMemoryPerFileByte more for every byte of its file, never more than kMemoryCeiling. A
// small file cannot claim much; a real photo's coefficients or pixels come with the bytes
// that code them (a JPEG XL or AVIF photo codes a pixel in about a bit, and its library
// holds some 16 bytes of it).
constexpr uint64_t kBaseMemory = uint64_t{64} << 20;
constexpr uint64_t kMemoryPerFileByte = 128;
constexpr uint64_t kMemoryCeiling = uint64_t{512} << 20;
// The GIF given to pictyr holds at most this many pixels (pictyr keeps a byte of each, the
// shrink sixteen): frames that would make it larger get smaller cells.
constexpr uint64_t kMaxGifPixels = uint64_t{1} << 21;
// Standard input is copied into the temporary folder up to this size.
constexpr uint64_t kMaxInputBytes = uint64_t{512} << 20;
extern const char kPrompt[];  // pictyr's prompt, whose wrapped lines the fit leaves free

struct Rgb {
  uint8_t r, g, b;
};

// The command line.
struct Options {
  bool print = false;      // -p
  bool inverse = false;    // -i (with -p)
  bool autolevel = false;  // -a (with -p)
  bool verbose = false;    // -v
  bool sizeGiven = false;  // -s
  int cols = 0;            // from -s; 0: the terminal's
  int rows = 0;            // from -s; 0 with freeRows: the height follows the aspect
  bool freeRows = false;
  Rgb background{0, 0, 0};         // -b
  int frame = 1;                   // --frame: the frame of an animation printed, from 1
  std::vector<std::string> names;  // "-" is standard input
};

// kUsage: a usage error, said on standard error (exit status 2).
enum class Parsed { kRun, kHelp, kVersion, kUsage };
Parsed ParseArguments(int argc, char** argv, Options& o);
void PrintUsage(std::FILE* out);
// One line "pictyr-fit: MESSAGE" on standard error.
void Fail(const std::string& message);
// A name as shown in messages: control characters escaped.
std::string Shown(const std::string& name);

// The size the frame is fitted to, in characters.
struct Terminal {
  int cols, rows;
  bool freeRows;
};
// -s, else the controlling terminal's window size, else COLUMNS and LINES, else 80x24.
Terminal TerminalSize(const Options& o);

// The box of cells a frame may fill on a terminal: one column stays free (a row of the
// whole width makes some terminals add a line), and the rows of the blank line and the
// prompt (interactively) or of the shell's next prompt (printing).
struct Box {
  int cols, rows;
};
Box BoxFor(const Terminal& t, bool print);

// The frame in cells for a picture of pw x ph in a box, cells twice as high as wide.
struct Frame {
  int gx, gy;
};

// A part of the upright picture, in its pixels; a width of 0 stands for the whole of it.
struct Region {
  uint32_t x = 0, y = 0, w = 0, h = 0;
};
Frame FitFrame(uint32_t pw, uint32_t ph, Box box);

// The pixels of the GIF a character of a frame stands for: pictyr's largest cell, 8x16,
// or the largest of the same shape that keeps the GIF within kMaxGifPixels (1x2 always
// does); 1x1 when printing one pixel a character.
struct Cell {
  uint32_t w, h;
};
Cell CellFor(Frame f, bool print);

enum class Format { kUnknown, kJpeg, kPng, kGif, kWebp, kTiff, kHeif, kAvif, kJxl };
// The first bytes Sniff looks at: an ISO-BMFF file's brands lie past the sixteenth.
constexpr size_t kSniffBytes = 64;
Format Sniff(const uint8_t* head, size_t n);

// A sum of the source pixels one pixel of the shrunk picture covers: 32 bits while a
// pixel covers at most 2^24 source pixels (255 each), else 64.
template <typename T>
struct SumOf {
  T r, g, b;
  uint32_t n;
};
using Sum = SumOf<uint32_t>;
using WideSum = SumOf<uint64_t>;

// The shrinking step: source pixels, in any order, averaged into the pixel of the smaller
// picture that covers them. Sizes are of the picture as stored (before its orientation).
struct Shrink {
  uint32_t srcWidth = 0, srcHeight = 0;  // as decoded
  uint32_t width = 0, height = 0;        // the shrunk picture, at most the source's
  Rgb background{0, 0, 0};
  std::vector<uint32_t> column;       // source column -> shrunk column
  std::vector<uint32_t> firstColumn;  // shrunk column -> its first source column (and w)
  std::vector<uint32_t> row;          // source row -> shrunk row
  // Only the shrunk rows from firstRow on, `height` of them, are kept (all, unless a part of
  // the picture is wanted); fullHeight is the shrunk picture's whole height.
  uint32_t firstRow = 0, fullHeight = 0;
  bool wide = false;  // the sums in wideSums, else in sums
  std::vector<Sum> sums;
  std::vector<WideSum> wideSums;
};

// One decode of one picture: what the program asks, and what the decoder found.
struct Job {
  std::FILE* in = nullptr;
  std::string shown;  // the name in messages
  Rgb background{0, 0, 0};
  uint64_t fileBytes = 0;  // the file's size, which the memory rule takes
  // Given the picture's upright size, the size (upright) it is wanted at.
  std::function<void(uint32_t uw, uint32_t uh, uint32_t& ww, uint32_t& wh)> want;
  // The upright rows wanted, from windowTop on, windowRows of them (0: all), when a part
  // of the picture is wanted (set by `want`). Kept alone where rows stay rows when upright.
  uint32_t windowTop = 0, windowRows = 0;
  // Found by the decoder.
  uint32_t width = 0, height = 0;  // as declared, stored orientation
  int orientation = 1;             // EXIF's 1-8: how the stored picture is turned to show it
  bool refused = false;            // too large or empty: refused before its pixels
  Shrink shrink;
  std::string why;  // the reason of a failure
};

// The size wanted of the stored picture, after checking the declared size against the
// limits; false (with job.why) when it is too large or empty.
bool Begin(Job& job, uint32_t width, uint32_t height, int orientation, uint32_t& ww, uint32_t& wh);
// What the memory rule lets the picture of a file of fileBytes take.
uint64_t MemoryAllowed(uint64_t fileBytes);
// True when `need` bytes, what reading the job's picture (a `kind` of width x height) takes,
// are within the memory rule; else false, refused, with job.why "a KIND of WxH needs N MiB".
bool WithinMemory(Job& job, const std::string& kind, uint32_t width, uint32_t height,
                  uint64_t need);
// True where the picture's rows are its upright rows (turned at most left to right).
bool RowsStayRows(int orientation);
// Sets up the shrink for a source decoded at w x h, wanted at ww x wh (stored orientation).
void StartShrink(Job& job, uint32_t w, uint32_t h, uint32_t ww, uint32_t wh);
// Adds n pixels of source row y from column x0 on, every step-th column: px is the pixel
// of column x0 and the next is step pixels on. channels is 3 (RGB) or 4 (RGBA, alpha not
// premultiplied), 8 bits each. Rows of opaque RGBA are summed as fast as RGB, and an opaque
// pixel is never blended with the background, so a decoder may hand any row as RGBA.
void AddPixels(Shrink& s, uint32_t y, uint32_t x0, uint32_t step, const uint8_t* px, uint32_t n,
               int channels);
// Background pixels for the part of source row y from x0 to x1 that no image covers.
void AddBackground(Shrink& s, uint32_t y, uint32_t x0, uint32_t x1);
// The shrunk picture upright: its size and its pixels, row by row.
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<Rgb> pixels;
};
Picture FinishShrink(const Shrink& s, int orientation);

bool DecodeJpeg(Job& job);
bool DecodePng(Job& job);
bool DecodeGif(Job& job);
bool DecodeWebp(Job& job);
bool DecodeTiff(Job& job);
bool DecodeHeif(Job& job);
bool DecodeAvif(Job& job);
bool DecodeJxl(Job& job);

// The libraries of HEIF, AVIF and JPEG XL hold a whole decoded picture or more: its pixels
// times the library's measured bytes a pixel, within the memory rule; false, refused, with
// job.why "a KIND of WxH needs N MiB", beyond it.
inline bool HeldFits(Job& job, const char* kind, uint32_t w, uint32_t h, uint32_t bytesPerPixel) {
  return WithinMemory(job, kind, w, h, uint64_t{w} * h * bytesPerPixel);
}

// At most 256 colours, by error diffusion; each pixel of `indices` is a palette entry.
struct Palette {
  std::vector<Rgb> colours;
  std::vector<uint8_t> indices;
};
Palette Quantize(const Picture& p);

// The GIF87a of the picture enlarged (pixels repeated) to width x height.
std::vector<uint8_t> MakeGif(const Picture& p, const Palette& pal, uint32_t width, uint32_t height);

}  // namespace fit
