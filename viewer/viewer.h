// The text viewer: the character-cell renderer DrawFrame and the command loop show.
#pragma once

#include <cstdint>
#include <cstdio>

struct GifState;

// The view state that show owns and DrawFrame reads. ix, iy are 32 bits wide: where
// the view's 16-bit arithmetic would overflow (images wider or higher than 32767
// pixels) the values go on without wrap-around; everywhere else they are exactly the
// 16-bit values.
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

constexpr int kRowBufSize = 1 << 16;

// The text viewer's program-wide state: the output size, max mode, the capture stream,
// and the view state within it. gx and gy come from the command line as signed 16-bit
// values; in max mode they take the image's size, which may not fit 16 bits, so they
// are held in 32 bits.
struct TextViewer {
  int32_t gx;                // most cells a row
  int32_t gy;                // most rows a frame
  int16_t max;               // 1: max mode, the whole image once at one pixel a character
  std::FILE* CAPT;           // open only during a capture cycle
  ViewState view;            // what show changes from command to command
  char RowBuf[kRowBufSize];  // one frame row, written in large writes
};

// One frame of the current image from the view state, to out (and to CAPT in a
// capture cycle). Widens view.top and view.bot in focus mode.
void DrawFrame(const GifState& g, TextViewer& v, std::FILE* out);

// The interactive viewer (or max mode's single frame). name is the GIF file name.
void show(const GifState& g, TextViewer& v, const char* name, std::FILE* in, std::FILE* out);
