// How a command changes the view: the rules of modes, mixes, pans and zooms, and the
// cell-size limit, as pure functions of a view, so that another program can follow them.
#pragma once

#include <cstdint>

#include "viewer/viewer.h"

// The sizes a view is computed against: the frame in cells and the image in pixels.
struct ViewBounds {
  int32_t gx;
  int32_t gy;
  uint16_t width;   // id_Width
  uint16_t height;  // id_Height
};

// The message a command prints before its frame, in the view it is applied to ("" if none).
const char* CommandMessage(const ViewState& s, int16_t command);
// The view after a command's effect, before the cell-size limit. gx and gy fit 16 bits here
// (max mode has no command).
ViewState NextView(ViewState s, int16_t command, const ViewBounds& b);
// Lowers the cell size so that the view is no larger than the image.
ViewState CellSizeLimit(ViewState s, const ViewBounds& b);
