// The interactive viewer: prompt, one command, its effect, the cell-size limit, then
// the help text or one frame (a capture cycle opens and closes the capture file around
// it); max mode's single frame.
#include <cstring>

#include "gif/gif.h"
#include "viewer/capture.h"
#include "viewer/commands.h"
#include "viewer/viewer.h"
#include "viewer/words.h"

namespace {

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

}  // namespace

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

    // gx and gy fit 16 bits until max mode's sizing below.
    const ViewBounds bounds{v.gx, v.gy, d.id_Width, d.id_Height};
    std::fputs(CommandMessage(s, s.flag), out);
    if (s.flag == 'c') StartCapture(v, name);
    s = CellSizeLimit(NextView(s, s.flag, bounds), bounds);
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
