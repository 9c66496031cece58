// The text viewer: the character-cell renderer DrawFrame and the command loop show.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct GifState;

// The view state, held in the TextViewer: show changes it from command to command,
// DrawFrame draws from it and widens top and bot. ix, iy are 32 bits wide: where the
// view's 16-bit arithmetic would overflow (images wider or higher than 32767 pixels)
// the values go on without wrap-around; everywhere else they are exactly the 16-bit
// values.
struct ViewState {
  int16_t flag;     // command of the current cycle; 'c' makes it a capture cycle
  int16_t f;        // 1: focus mode, 0: fuzzy mode
  int16_t adj;      // 1: this frame is a silent pass that only measures the range
  int16_t inverse;  // 1: characters from the inverted ramp
  int16_t cc;       // colour mix 1 to 4, fuzzy mode only
  int16_t top;      // auto-level range: the highest focus-cell mean seen since the reset
  int16_t bot;      //   and the lowest (reset to 0 and 256, an empty range)
  int16_t dx;       // cell width in pixels, 1 to 8 (1 in max mode)
  int16_t dy;       // cell height in pixels, 1 to 16 (1 in max mode)
  int32_t ix;       // pan origin: column of the first cell, in pixels from the image's left
  int32_t iy;       //   and its row, from the image's top
};

// The view a session starts with: fuzzy mode, the default mix, an empty auto-level
// range, cells of 8 by 16 pixels from the image's top-left corner.
ViewState StartView();

// The characters of every two colour indices, for frames of one character a pixel:
// chars[a | b << 8] holds a's character in its low byte (first in memory) and b's in
// its high byte. Made once from the 256 characters in `from`, again only when a frame
// needs other characters.
struct PairTable {
  std::vector<uint16_t> chars;  // 65536 entries once made
  char from[256];
};

// A frame's rows are gathered in RowBuf and leave it in large writes. A row is its line
// break and at most 65535 cells, so it always fits an empty buffer.
constexpr int kRowBufSize = 1 << 16;

// The text viewer's program-wide state: the output size, max mode, the capture file,
// and the view state within it. gx and gy come from the command line as signed 16-bit
// values; in max mode they take the image's size, which may not fit 16 bits, so they
// are held in 32 bits.
struct TextViewer {
  int32_t gx;          // most cells a row
  int32_t gy;          // most rows a frame
  int16_t max;         // 1: max mode, the whole image once at one pixel a character
  int CAPT = -1;       // the capture file, open for appending only during a capture cycle
  std::string record;  // the capture cycle's record (header, then rows), written whole
  ViewState view;      // what show changes from command to command
  PairTable pairs;     // max mode's characters, two at a time
  // Rows on their way to standard output (or into the record): kRowBufSize bytes,
  // allocated by the first frame (a run that draws none, or small ones, touches no more
  // of it than it uses).
  std::unique_ptr<char[]> RowBuf;
};

// One frame of the current image from the view state, to out; in a capture cycle the
// frame completes the record, which goes to CAPT in one write before the frame reaches
// out. Widens view.top and view.bot in focus mode.
void DrawFrame(const GifState& g, TextViewer& v, std::FILE* out);

// The interactive viewer (or max mode's single frame). name is the GIF file name.
void show(const GifState& g, TextViewer& v, const char* name, std::FILE* in, std::FILE* out);
