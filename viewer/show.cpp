// The interactive viewer: prompt, one command, its effect, the cell-size limit, then
// the help text or one frame (a capture cycle opens and closes the capture file around
// it); max mode's single frame.
#include <cstring>

#include "gif/gif.h"
#include "viewer/capture.h"
#include "viewer/unsigned16.h"
#include "viewer/viewer.h"

namespace {

constexpr char kPrompt[] =
    "\nPictyr20 (vi)ew (fF)ocus (zZ)oom (c)opy (l,r,u,d)=PAN (q)uit (h)elp: ";
constexpr char kCommands[] = "vzZlhcifFrud1234";

void PrintHelp(std::FILE* out) {
  std::fputs(
      "\npictyr(2.0) use: pictyr it.gif <M> <output width> <output height>\n"
      "                 M shows to stdout with maximum dimensions\n"
      "                 M invalid with <output width> <output height>\n"
      "                 M Example:  pictyr it.gif M >bigpic\n"
      "v = View the Gif\n"
      "i = Toggle inverse screen\n"
      "f = Focus the screen\n"
      "F = Fuzzy but fast. Good for positioning.\n"
      "z = Zoom in on the center\n"
      "Z = Zoom out to normal size\n"
      "c = Capture screen\n"
      "l = Pan Left\n"
      "r = Pan Right\n"
      "u = Pan Up\n"
      "d = Pan Down\n"
      "1 = Default Mix (in Fuzzy mode only)\n"
      "2 = Red Mix Blocked (in Fuzzy mode only)\n"
      "3 = Green Mix Blocked (in Fuzzy mode only)\n"
      "4 = Blue Mix Blocked (in Fuzzy mode only)\n"
      "Any other character will quit\n",
      out);
}

// In focus mode a view change prints its message and resets the auto-level range,
// so that this cycle's frame is a silent pass.
void FocusReset(ViewState& s, std::FILE* out, const char* message) {
  if (s.f != 1) return;
  std::fputs(message, out);
  s.adj = 1;
  s.top = 0;
  s.bot = 256;
}

void ApplyCommand(TextViewer& v, const ImageDesc& d, const char* name, std::FILE* out) {
  ViewState& s = v.view;
  // The view's width and height in pixels. gx and gy fit 16 bits here (max mode
  // has no command), and the products are formed without wrap-around.
  const int32_t viewWidth = s.dx * v.gx;
  const int32_t viewHeight = s.dy * v.gy;
  switch (s.flag) {
    case 'v': s.cc = 1; break;
    case 'f':
      std::fputs("Adjusting focus...", out);
      s.f = 1;
      s.adj = 1;
      s.top = 0;
      s.bot = 256;
      break;
    case 'F': s.f = 0; break;
    case 'i': s.inverse = s.inverse == 1 ? 0 : 1; break;
    case '1':
      std::fputs("\nDefault Mix\n", out);
      s.cc = 1;
      break;
    case '2':
      std::fputs("\nRed Mix Blocked\n", out);
      s.cc = 2;
      break;
    case '3':
      std::fputs("\nGreen Mix Blocked\n", out);
      s.cc = 3;
      break;
    case '4':
      std::fputs("\nBlue Mix Blocked\n", out);
      s.cc = 4;
      break;
    case 'c':
      std::fputs("\nAppending copy of screen to file pictyrs\n", out);
      StartCapture(v, name);
      break;
    case 'u': {
      FocusReset(s, out, "Adjusting focus, Moving up...");
      const int32_t step = viewHeight / 6;  // truncates toward zero
      // A negative output height makes the step negative and the pan move down
      // without bound; it stops at the end of the 32-bit range instead of overflowing.
      if (s.iy >= step && int64_t{s.iy} - step <= INT32_MAX) s.iy -= step;
      break;
    }
    case 'd':
      FocusReset(s, out, "Adjusting focus, Moving down...");
      // The far edge plus two cells, compared as an unsigned 16-bit number.
      if (AsUnsigned16OrHuge(int64_t{viewHeight} + s.iy + 2 * s.dy) < d.id_Height)
        s.iy += viewHeight / 6;
      break;
    case 'z':
      FocusReset(s, out, "Adjusting focus, Zooming in...");
      s.dx = static_cast<int16_t>(s.dx - 1);
      s.dy = static_cast<int16_t>(s.dy - 2);
      if (s.dx < 1)
        s.dx = 1;
      else
        s.ix += s.dx * v.gx / 8;
      if (s.dy < 2)
        s.dy = 2;
      else
        s.iy += s.dy * v.gy / 8;
      break;
    case 'Z':
      if (s.f == 1) {
        std::fputs("Adjusting focus, Zooming out...", out);
        s.adj = 1;
      }
      s.dx = 8;
      s.dy = 16;
      s.top = 0;
      s.bot = 256;
      s.ix = 0;
      s.iy = 0;
      break;
    case 'r':
      FocusReset(s, out, "Adjusting focus, Moving right...");
      if (AsUnsigned16OrHuge(int64_t{viewWidth} + s.ix + 2 * s.dx) < d.id_Width)
        s.ix += viewWidth / 6;
      break;
    case 'l': {
      FocusReset(s, out, "Adjusting focus, Moving left...");
      const int32_t step = viewWidth / 6;
      // As for pan up: a negative output width moves right, up to the 32-bit end.
      if (s.ix >= step && int64_t{s.ix} - step <= INT32_MAX) s.ix -= step;
      break;
    }
    default:  // 'h', or no command in max mode
      break;
  }
}

// Limits the cell size so that the view is no larger than the image; the limit is
// stored in dx and dy.
void CellSizeLimit(TextViewer& v, const ImageDesc& d) {
  ViewState& s = v.view;
  const uint16_t gx = static_cast<uint16_t>(v.gx);  // unsigned 16-bit division
  const uint16_t gy = static_cast<uint16_t>(v.gy);
  if (gx != 0) {
    const uint16_t widest = static_cast<uint16_t>(d.id_Width / gx);
    if (widest < static_cast<uint16_t>(s.dx)) {
      s.dx = static_cast<int16_t>(widest);
      if (s.dx < 1) s.dx = 1;
    }
  }
  if (gy != 0) {
    const uint16_t highest = static_cast<uint16_t>(d.id_Height / gy);
    if (highest < static_cast<uint16_t>(s.dy)) {
      s.dy = static_cast<int16_t>(highest);
      if (s.dy < 1) s.dy = 1;
    }
  }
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

void show(const GifState& g, TextViewer& v, const char* name, std::FILE* in, std::FILE* out) {
  ViewState& s = v.view;
  s = StartView();
  const ImageDesc& d = g.idesc;

  for (;;) {
    if (v.max) {
      s.flag = 0;  // no command: a plain frame
    } else if (s.adj && s.f) {
      s.flag = 'v';  // the automatic view after a silent pass
      s.adj = 0;
    } else {
      std::fputs(kPrompt, out);
      std::fflush(out);
      int ch;
      do ch = std::fgetc(in);
      while (ch == '\n');
      if (ch == EOF || ch == 0 || std::strchr(kCommands, ch) == nullptr) return;
      s.flag = static_cast<int16_t>(ch);
    }

    ApplyCommand(v, d, name, out);
    CellSizeLimit(v, d);
    if (v.max) {  // after the limit, so the limit leaves no trace
      v.gx = d.id_Width;
      v.gy = d.id_Height;
      s.dx = 1;
      s.dy = 1;
    }

    if (s.flag == 'h')
      PrintHelp(out);
    else
      DrawFrame(g, v, out);
    if (v.max) return;
    if (s.flag == 'c') EndCapture(v);
  }
}
