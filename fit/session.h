// pictyr-fit's interactive session: pictyr as a child with pipes on its standard input and
// output, the terminal in non-canonical mode on its alternate screen, one key a command, one
// status line.
#pragma once

#include <functional>
#include <string>

#include "fit/fit.h"

namespace fit {

// The picture made for one size of terminal, in the view folder where pictyr runs: the
// GIF's name as pictyr is given it, and pictyr's frame size in characters.
struct FittedGif {
  std::string name;
  int cols;
  int rows;
  int frames = 1;  // more than one: an animation, whose first frame this is
  // The still picture's upright size when it has more pixels than the GIF holds, else 0:
  // then zooms and pans are copies of the part in view, made anew from the picture.
  uint32_t photoWidth = 0, photoHeight = 0;
};

struct SessionSetup {
  std::string pictyr;   // the pictyr program to run, an absolute path
  bool verbose;         // -v: everything pictyr prints is shown, start-up lines included
  int keys;             // the terminal's descriptor the keys are read from
  int screen;           // the terminal's descriptor the screen is drawn on
  std::string gifName;  // the GIF that fit writes in the view folder
  // Makes the picture for a box of at most box_cols x box_rows characters (the frame
  // alone; the session keeps its own lines out of the box): the region of it in the same
  // frame as the whole, or the whole for a region of width 0. On failure it says why on
  // standard error and returns false. It runs in a worker process that a key or a newer
  // size ends at once; what it says is shown on the status line and again after the
  // session.
  std::function<bool(int box_cols, int box_rows, const Region& region, FittedGif& out)> fit;
  // Plays an animation fitted as `fit` fits it, in a worker: for every byte read on `ask`
  // the next frame (the first from frame `first`, counted from 0) is composed and fitted,
  // and written on `tell` as its number, its delay in ms and its GIF's size, each ended by
  // a NUL, then the GIF. It returns at the end of `ask`, or after the last time the
  // animation plays. Said and ended as fit is.
  std::function<bool(int box_cols, int box_rows, int first, int ask, int tell)> animate;
};

// Runs one session until the user quits; returns pictyr's exit status (1 when the
// picture could not be fitted). The signals that end pictyr-fit are the process layer's
// (OwnSignals), which gives the terminal back.
int RunSession(const SessionSetup& s);

}  // namespace fit
