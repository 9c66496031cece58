// The view rules of the command cycle: what each command does to the view state, and the
// cell-size limit that follows every command.
#include "viewer/commands.h"

#include "viewer/unsigned16.h"

namespace {

// In focus mode a view change resets the auto-level range, so that this cycle's frame
// is a silent pass.
void FocusReset(ViewState& s) {
  if (s.f != 1) return;
  s.adj = 1;
  s.top = 0;
  s.bot = 256;
}

}  // namespace

ViewState StartView() {
  ViewState s{};
  s.cc = 1;
  s.top = 0;
  s.bot = 256;
  s.dx = 8;
  s.dy = 16;
  return s;
}

const char* CommandMessage(const ViewState& s, int16_t command) {
  const bool focus = s.f == 1;
  switch (command) {
    case 'f': return "Adjusting focus...";
    case '1': return "\nDefault Mix\n";
    case '2': return "\nRed Mix Blocked\n";
    case '3': return "\nGreen Mix Blocked\n";
    case '4': return "\nBlue Mix Blocked\n";
    case 'c': return "\nAppending copy of screen to file pictyrs\n";
    case 'u': return focus ? "Adjusting focus, Moving up..." : "";
    case 'd': return focus ? "Adjusting focus, Moving down..." : "";
    case 'z': return focus ? "Adjusting focus, Zooming in..." : "";
    case 'Z': return focus ? "Adjusting focus, Zooming out..." : "";
    case 'r': return focus ? "Adjusting focus, Moving right..." : "";
    case 'l': return focus ? "Adjusting focus, Moving left..." : "";
    default: return "";
  }
}

ViewState NextView(ViewState s, int16_t command, const ViewBounds& b) {
  // The view's width and height in pixels, formed without wrap-around.
  const int32_t viewWidth = s.dx * b.gx;
  const int32_t viewHeight = s.dy * b.gy;
  switch (command) {
    case 'v': s.cc = 1; break;
    case 'f':
      s.f = 1;
      s.adj = 1;
      s.top = 0;
      s.bot = 256;
      break;
    case 'F': s.f = 0; break;
    case 'i': s.inverse = s.inverse == 1 ? 0 : 1; break;
    case '1':
    case '2':
    case '3':
    case '4': s.cc = static_cast<int16_t>(command - '0'); break;
    case 'u': {
      FocusReset(s);
      const int32_t step = viewHeight / 6;  // truncates toward zero
      // A negative output height makes the step negative and the pan move down
      // without bound; it stops at the end of the 32-bit range instead of overflowing.
      if (s.iy >= step && int64_t{s.iy} - step <= INT32_MAX) s.iy -= step;
      break;
    }
    case 'd':
      FocusReset(s);
      // The far edge plus two cells, compared as an unsigned 16-bit number.
      if (AsUnsigned16OrHuge(int64_t{viewHeight} + s.iy + 2 * s.dy) < b.height)
        s.iy += viewHeight / 6;
      break;
    case 'z':
      FocusReset(s);
      s.dx = static_cast<int16_t>(s.dx - 1);
      s.dy = static_cast<int16_t>(s.dy - 2);
      if (s.dx < 1)
        s.dx = 1;
      else
        s.ix += s.dx * b.gx / 8;
      if (s.dy < 2)
        s.dy = 2;
      else
        s.iy += s.dy * b.gy / 8;
      break;
    case 'Z':
      if (s.f == 1) s.adj = 1;
      s.dx = 8;
      s.dy = 16;
      s.top = 0;
      s.bot = 256;
      s.ix = 0;
      s.iy = 0;
      break;
    case 'r':
      FocusReset(s);
      if (AsUnsigned16OrHuge(int64_t{viewWidth} + s.ix + 2 * s.dx) < b.width) s.ix += viewWidth / 6;
      break;
    case 'l': {
      FocusReset(s);
      const int32_t step = viewWidth / 6;
      // As for pan up: a negative output width moves right, up to the 32-bit end.
      if (s.ix >= step && int64_t{s.ix} - step <= INT32_MAX) s.ix -= step;
      break;
    }
    default:  // 'h', 'c', or no command in max mode
      break;
  }
  return s;
}

ViewState CellSizeLimit(ViewState s, const ViewBounds& b) {
  const uint16_t gx = static_cast<uint16_t>(b.gx);  // unsigned 16-bit division
  const uint16_t gy = static_cast<uint16_t>(b.gy);
  if (gx != 0) {
    const uint16_t widest = static_cast<uint16_t>(b.width / gx);
    if (widest < static_cast<uint16_t>(s.dx)) {
      s.dx = static_cast<int16_t>(widest);
      if (s.dx < 1) s.dx = 1;
    }
  }
  if (gy != 0) {
    const uint16_t highest = static_cast<uint16_t>(b.height / gy);
    if (highest < static_cast<uint16_t>(s.dy)) {
      s.dy = static_cast<int16_t>(highest);
      if (s.dy < 1) s.dy = 1;
    }
  }
  return s;
}
