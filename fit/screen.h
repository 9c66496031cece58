// The screen of pictyr-fit's session: the last frame pictyr drew (or the key table) from
// the top left, and one status line below it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fit/terminal.h"

namespace fit {

// What the status line tells of pictyr's view.
struct StatusView {
  int f;        // 1: focus mode
  int inverse;  // 1: the inverse ramp
  int cc;       // colour mix 1 to 4
  int zoom;     // zoom steps since the whole picture
  int frame;    // an animation's frame on the screen, from 1; 0 for a still picture
  int frames;   // and its number of frames
  bool paused;
  int scale = 0;  // photo pixels a cell spans across, when fit zooms the photo; else 0
};

struct ScreenState {
  std::vector<std::string> frame;  // the rows of the last frame pictyr drew
  std::string notice;              // said in the status line until the next frame
  bool help = false;               // the key table is on the screen
  bool verbose = false;            // a transcript: pictyr's output is written as it comes
};

// The mode, the ramp and the zoom step (or the notice), then the keys for help and quit, in
// the width there is.
std::string StatusLine(const ScreenState& s, const StatusView& v, size_t width);
// The frame (or the key table) and the status line; nothing wider than the screen less one
// column, nothing that scrolls. Nothing while the terminal is away.
void Draw(const ScreenState& s, const TerminalState& t, const StatusView& v);

}  // namespace fit
